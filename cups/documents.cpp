#include "documents.h"

#include <cstdio>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kanjilp {

namespace {

constexpr std::size_t TEXT_SNIFF = 64 * 1024; // bytes looked at to tell text from a printer stream

bool digits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Two numbers in digits the same, however long and with however many leading zeros.
bool same_number(std::string_view a, std::string_view b) {
    auto significant = [](std::string_view s) {
        std::size_t nonzero = s.find_first_not_of('0');
        return nonzero == s.npos ? std::string_view() : s.substr(nonzero);
    };
    return significant(a) == significant(b);
}

// A document the filter can read again as text: readable, not compressed (cupsd keeps a gzip'ed
// document as it came and decompresses it for the filter), and text. cupsd does not tell a filter
// the formats of a job's other documents, so a document is taken for text where its start has no
// NUL byte: the printer streams of raw documents (application/vnd.cups-raw, which cupsd sends
// without a filter) and other binary formats have them within their first bit image, text never.
bool plain_document(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    std::vector<char> head(regular ? TEXT_SNIFF : 0);
    ssize_t n = regular ? ::read(fd, head.data(), head.size()) : -1;
    ::close(fd);
    if (n < 0) return false;
    std::string_view got(head.data(), static_cast<std::size_t>(n));
    return got.substr(0, 2) != "\x1f\x8b" && got.find('\0') == got.npos;
}

} // namespace

std::vector<std::string> job_documents(const char *job_id, const char *path) {
    if (!job_id || !path || !digits(job_id)) return {};
    std::string p = path;
    std::size_t slash = p.rfind('/');
    std::string dir = slash == std::string::npos ? "" : p.substr(0, slash + 1);
    std::string base = p.substr(dir.size());
    // dJOBID-NNN, the job id at least five digits wide.
    std::size_t dash = base.find('-');
    if (base.size() < 2 || base[0] != 'd' || dash == std::string::npos) return {};
    std::string id = base.substr(1, dash - 1), number = base.substr(dash + 1);
    if (!digits(id) || number.size() != 3 || !digits(number) || !same_number(id, job_id)) return {};
    std::vector<std::string> docs;
    for (int k = 1; k <= 999; k++) {
        char name[16];
        std::snprintf(name, sizeof name, "-%03d", k);
        std::string doc = dir + "d" + id + name;
        if (::access(doc.c_str(), F_OK) != 0) break;
        if (!plain_document(doc)) return {};
        docs.push_back(doc);
    }
    int mine = std::stoi(number);
    if (docs.size() < 2 || mine < 1 || static_cast<std::size_t>(mine) > docs.size()) return {};
    return docs;
}

} // namespace kanjilp
