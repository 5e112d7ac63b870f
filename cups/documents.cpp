#include "documents.h"

#include <cstdio>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace kanjilp {

namespace {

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

// A document the filter can read again as text: readable, and not compressed (cupsd keeps a
// gzip'ed document as it came and decompresses it for the filter).
bool plain_document(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    unsigned char head[2] = {};
    ssize_t n = ::read(fd, head, sizeof head);
    struct stat st;
    bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return n >= 0 && regular && !(n == 2 && head[0] == 0x1F && head[1] == 0x8B);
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
