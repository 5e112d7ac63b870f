#include "settings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

#include "cupslib.h"
#include "listing.h"
#include "papers.h"
#include "render/render.h"
#include "sys/sys.h"
#include "typesize.h"

namespace kanjilp {

namespace {

constexpr double MAX_POINTS = MAX_PAPER_POINTS;

// The type and listing options of the PPD, as the PPD's defaults and the job's choices give them.
struct TypeChoices {
    std::string cpi = "20", height = "1", columns = "1", line_numbers = "false";
};

// The job's options, and the log that is told which of them cannot be used.
struct Options {
    const CupsLibrary &cups;
    JobLog &log;
    int count = 0;
    cups_option_t *list = nullptr;
    Options(const CupsLibrary &c, const char *options, JobLog &l) : cups(c), log(l) {
        count = cups.parse_options(options, 0, &list);
    }
    ~Options() { cups.free_options(count, list); }
    Options(const Options &) = delete;
    Options &operator=(const Options &) = delete;
    const char *get(const char *name) const { return cups.get_option(name, count, list); }

    bool bad(std::string_view name, std::string_view value, std::string_view reason) const {
        log.message("ERROR", std::string(name) + "=" + std::string(value), reason);
        return false;
    }
};

bool same(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<double> number(std::string_view s) {
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

template <class INT> std::optional<INT> integer(std::string_view s) {
    INT v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || end != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
}

// The value of a keyword option from its table, any case; the message names the table's values.
template <class T, std::size_t N>
bool read_keyword(const Options &o, const char *name, std::string_view value,
                  const Keyword<T> (&table)[N], T *v) {
    std::vector<std::string> names;
    for (const Keyword<T> &k : table) {
        if (same(value, k.name)) return *v = k.value, true;
        names.emplace_back(k.name);
    }
    return o.bad(name, value, "not " + alternatives(names));
}

template <class T, std::size_t N>
bool read_keyword(const Options &o, const char *name, const Keyword<T> (&table)[N], T *v) {
    const char *s = o.get(name);
    return !s || read_keyword(o, name, s, table, v);
}

// A boolean value of option `name`.
bool bool_value(const Options &o, const char *name, const char *s, bool *v) {
    for (const char *yes : {"true", "yes", "on"})
        if (same(s, yes)) return *v = true, true;
    for (const char *no : {"false", "no", "off"})
        if (same(s, no)) return *v = false, true;
    return o.bad(name, s, "not true or false");
}

bool read_bool(const Options &o, const char *name, bool *v) {
    const char *s = o.get(name);
    return !s || bool_value(o, name, s, v);
}

bool read_points(const Options &o, const char *name, double *v) {
    const char *s = o.get(name);
    if (!s) return true;
    std::optional<double> p = number(s);
    if (!p || *p < 0 || *p > MAX_POINTS)
        return o.bad(name, s, "not a length in points (1/72 inch) from 0 to 7200");
    *v = *p;
    return true;
}

// A paper's size for messages, "WIDTH x LENGTH pt", each number as the PPD gives it: libcups
// reads them as floats, which their shortest text names exactly.
std::string size_text(const Paper &p) {
    auto text = [](double v) {
        char buf[32];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<float>(v));
        return ec == std::errc{} ? std::string(buf, end) : std::string("?");
    };
    return text(p.width) + " x " + text(p.length) + " pt";
}

enum class PpdRead { READ, UNREADABLE, FAULT };

// A paper size a media value names (PWG, legacy IPP or PPD name), in points; nothing for a value
// that names none (a media type or source).
std::optional<std::pair<double, double>> media_size(const CupsLibrary &cups, const char *name) {
    pwg_media_t *m = cups.media_for_pwg(name);
    if (!m) m = cups.media_for_legacy(name);
    if (!m) m = cups.media_for_ppd(name);
    if (!m) return std::nullopt;
    return std::pair{m->width * 72.0 / 2540, m->length * 72.0 / 2540};
}

// The sizes a page size name may be, for messages: "8x11, 10x11, 15x11 or A4".
// The page size the job names must be one of the paper's (PageSize, PageRegion, or a size in
// media): a size it lacks would print on the default paper without a word. One ERROR otherwise.
bool sizes_known(const Options &o, const std::vector<std::string> &names,
                 const std::function<bool(const char *)> &has,
                 const std::function<bool(double, double)> &has_size) {
    for (const char *option : {"PageSize", "PageRegion"})
        if (const char *v = o.get(option); v && !has(v))
            return o.bad(option, v,
                         "not a page size of this printer (" + alternatives(names) + ")");
    if (const char *v = o.get("media")) {
        std::string list = v;
        for (std::size_t start = 0; start <= list.size();) {
            std::size_t comma = std::min(list.find(',', start), list.size());
            std::string one = list.substr(start, comma - start);
            start = comma + 1;
            if (one.empty() || has(one.c_str())) continue;
            if (auto size = media_size(o.cups, one.c_str());
                size && !has_size(size->first, size->second))
                return o.bad("media", one,
                             "not a page size of this printer (" + alternatives(names) + ")");
        }
    }
    return true;
}

// The PPD's page size and charset and tab defaults, with the job's choices marked on them;
// UNREADABLE when it cannot be read (a WARNING), FAULT when the job names a page size it lacks (an
// ERROR).
PpdRead read_ppd(const char *path, const Options &o, JobSettings *s, std::string *charset,
                 std::string *tab, std::string *ambiguous, TypeChoices *type) {
    const CupsLibrary &cups = o.cups;
    ppd_file_t *ppd = cups.open_ppd(path);
    if (!ppd) {
        int line = 0;
        std::string reason = cups.error_string(cups.last_error(&line));
        o.log.message("WARNING", path, "cannot be read (" + reason + "); the defaults hold");
        return PpdRead::UNREADABLE;
    }
    std::vector<std::string> names;
    for (int i = 0; i < ppd->num_sizes; i++) names.push_back(ppd->sizes[i].name);
    auto has_size = [&](double w, double l) {
        for (int i = 0; i < ppd->num_sizes; i++)
            if (std::fabs(ppd->sizes[i].width - w) < 1 && std::fabs(ppd->sizes[i].length - l) < 1)
                return true;
        return false;
    };
    if (!sizes_known(
            o, names, [&](const char *n) { return cups.page_size(ppd, n) != nullptr; }, has_size)) {
        cups.close_ppd(ppd);
        return PpdRead::FAULT;
    }
    cups.mark_defaults(ppd);
    cups.mark_options(ppd, o.count, o.list);
    if (ppd_size_t *size = cups.page_size(ppd, nullptr)) {
        s->paper.name = size->name;
        s->paper.width = size->width;
        s->paper.length = size->length;
        s->paper.left = size->left;
        s->paper.bottom = size->bottom;
        s->paper.right = size->width - size->right;
        s->paper.top = size->length - size->top;
    }
    if (ppd_choice_t *c = cups.find_marked_choice(ppd, "kanjilp-charset")) *charset = c->choice;
    if (ppd_choice_t *c = cups.find_marked_choice(ppd, "kanjilp-tab")) *tab = c->choice;
    if (ppd_choice_t *c = cups.find_marked_choice(ppd, "kanjilp-ambiguous")) *ambiguous = c->choice;
    if (ppd_choice_t *c = cups.find_marked_choice(ppd, "cpi")) type->cpi = c->choice;
    if (ppd_choice_t *c = cups.find_marked_choice(ppd, "kanjilp-height")) type->height = c->choice;
    if (ppd_choice_t *c = cups.find_marked_choice(ppd, "columns")) type->columns = c->choice;
    if (ppd_choice_t *c = cups.find_marked_choice(ppd, "kanjilp-line-numbers"))
        type->line_numbers = c->choice;
    cups.close_ppd(ppd);
    return PpdRead::READ;
}

// Without a PPD, a page size named in the job from the list the PPD is made from; false after an
// ERROR for a size not on it.
bool paper_named(const Options &o, JobSettings *s) {
    std::vector<std::string> names;
    for (const PaperSize &p : PAPERS) names.push_back(p.name);
    auto paper = [](const char *name) -> const PaperSize * {
        for (const PaperSize &p : PAPERS)
            if (same(name, p.name)) return &p;
        return nullptr;
    };
    auto sized = [](double w, double l) -> const PaperSize * {
        for (const PaperSize &p : PAPERS)
            if (std::fabs(p.width - w) < 1 && std::fabs(p.length - l) < 1) return &p;
        return nullptr;
    };
    if (!sizes_known(
            o, names, [&](const char *n) { return paper(n) != nullptr; },
            [&](double w, double l) { return sized(w, l) != nullptr; }))
        return false;
    // PageSize, else the first of media's values that names a paper, by its name or its size
    // (iso_a4_210x297mm is A4), as a PPD's choices are marked.
    const PaperSize *p = nullptr;
    if (const char *name = o.get("PageSize")) {
        p = paper(name);
    } else if (const char *v = o.get("media")) {
        std::string list = v;
        for (std::size_t start = 0; !p && start <= list.size();) {
            std::size_t comma = std::min(list.find(',', start), list.size());
            std::string one = list.substr(start, comma - start);
            start = comma + 1;
            p = paper(one.c_str());
            if (auto size = p ? std::nullopt : media_size(o.cups, one.c_str()))
                p = sized(size->first, size->second);
        }
    }
    if (p)
        s->paper = {p->name, p->width,          p->length,         p->llx,
                    p->lly,  p->width - p->urx, p->length - p->ury};
    return true;
}

// Options of CUPS's text and page filters that this filter does not carry out, with the values
// that ask for what it does anyway (portrait, one page a sheet, one side). Any other value is one
// WARNING, and the job prints as without it. A constant table, made before main: nothing in it
// allocates.
struct NotCarriedOut {
    const char *name;
    const char *as_printed[3];
};
constexpr NotCarriedOut NOT_CARRIED_OUT[] = {
    {"landscape", {"false", "no", "off"}},
    {"orientation-requested", {"3", "portrait"}},
    {"number-up", {"1"}},
    {"number-up-layout", {"lrtb"}},
    {"page-border", {"none"}},
    {"sides", {"one-sided"}},
    {"fit-to-page", {"false", "no", "off"}},
    {"fitplot", {"false", "no", "off"}},
    {"mirror", {"false", "no", "off"}},
};

void warn_not_carried_out(const Options &o) {
    for (const NotCarriedOut &n : NOT_CARRIED_OUT) {
        const char *v = o.get(n.name);
        if (!v || std::any_of(std::begin(n.as_printed), std::end(n.as_printed),
                              [&](const char *p) { return p && same(v, p); }))
            continue;
        o.log.message("WARNING", std::string(n.name) + "=" + v,
                      "not carried out by this filter: the job prints as without it");
    }
}

// The type size, the height of a line and the listing's columns and line numbers.
bool read_type(const Options &o, JobSettings *s, TypeChoices type) {
    if (const char *v = o.get("cpi")) type.cpi = v;
    if (const char *v = o.get("kanjilp-height")) type.height = v;
    if (const char *v = o.get("columns")) type.columns = v;
    if (const char *v = o.get("kanjilp-line-numbers")) type.line_numbers = v;
    std::optional<int> cpi = integer<int>(type.cpi);
    if (!cpi || !cell_dots(*cpi))
        return o.bad("cpi", type.cpi,
                     "not a type size of the printer (" + type_sizes_text() +
                         " characters per inch)");
    s->cpi = *cpi;
    std::optional<int> height = integer<int>(type.height);
    if (!height || *height < 1 || *height > MAX_HEIGHT)
        return o.bad("kanjilp-height", type.height,
                     "not a height in lines from 1 to " + std::to_string(MAX_HEIGHT));
    s->height = *height;
    std::optional<int> columns = integer<int>(type.columns);
    if (!columns || *columns < 1 || *columns > MAX_PAGE_COLUMNS)
        return o.bad("columns", type.columns,
                     "not a number of text columns from 1 to " + std::to_string(MAX_PAGE_COLUMNS));
    s->page_columns = *columns;
    return bool_value(o, "kanjilp-line-numbers", type.line_numbers.c_str(), &s->line_numbers);
}

bool read_layout(const Options &o, JobSettings *s, const std::string &tab) {
    const int shortest = LINE_FEED * s->height; // the feed of a line's bands, touching
    s->pitch = shortest;
    if (const char *v = o.get("lpi")) {
        std::optional<double> lpi = number(v);
        if (!lpi || *lpi <= 0) return o.bad("lpi", v, "not a number of lines per inch");
        double feed = std::round(FEED.per_inch / *lpi);
        if (feed < shortest)
            return o.bad("lpi", v,
                         "lines that close overlap: a line of " +
                             std::to_string(s->height * BAND_DOTS) + " dots needs " +
                             std::to_string(shortest) + "/120 inch, so " +
                             std::to_string(FEED.per_inch / shortest) + " lines per inch at most");
        if (feed > MAX_FEED)
            return o.bad("lpi", v,
                         "a line feed is 99/120 inch at most: 1.21 lines per inch at least");
        s->pitch = static_cast<int>(feed);
    }
    std::optional<int> t = integer<int>(tab);
    if (!t || *t < 1 || *t > MAX_TAB)
        return o.bad("kanjilp-tab", tab, "not a number of columns from 1 to 1000");
    s->tab = *t;
    return read_bool(o, "wrap", &s->wrap) && read_bool(o, "prettyprint", &s->prettyprint) &&
           read_points(o, "page-left", &s->left) && read_points(o, "page-right", &s->right) &&
           read_points(o, "page-top", &s->top) && read_points(o, "page-bottom", &s->bottom);
}

bool read_pages(const Options &o, JobSettings *s, const char *copies) {
    if (const char *v = o.get("page-ranges")) {
        std::optional<PageChoice> c = page_ranges(v);
        if (!c) return o.bad("page-ranges", v, "not page ranges such as 1-3,7,10-");
        s->pages.ranges = c->ranges;
    }
    // outputorder is OutputOrder too: options are found in any case.
    if (!read_keyword(o, "page-set", PAGE_SETS, &s->pages.set) ||
        !read_keyword(o, "outputorder", OUTPUT_ORDERS, &s->copies.reverse))
        return false;
    if (const char *v = o.get("multiple-document-handling"))
        s->copies.collate = !same(v, "separate-documents-uncollated-copies");
    if (!read_bool(o, "collate", &s->copies.collate)) return false;
    std::optional<int> n = integer<int>(copies);
    if (!n || *n < 0) return o.bad("copies", copies, "not a number of copies");
    s->copies.copies = std::max(1, *n); // 0 is how some clients ask for the one copy
    return true;
}

} // namespace

std::optional<JobSettings> read_settings(const FilterArgs &args, JobLog &log) {
    // libcups while the settings are read: nothing after them needs it.
    CupsLibrary cups(args.unload_cups);
    if (!cups.error().empty()) {
        log.message("ERROR", CupsLibrary::NAME, cups.error());
        return std::nullopt;
    }
    Options o(cups, args.options, log);
    JobSettings s;
    const PaperSize &d = DEFAULT_PAPER;
    s.paper = {d.name, d.width, d.length, d.llx, d.lly, d.width - d.urx, d.length - d.ury};
    std::string charset = "auto", tab = "8", ambiguous = "narrow";
    TypeChoices type;
    PpdRead ppd = args.ppd ? read_ppd(args.ppd, o, &s, &charset, &tab, &ambiguous, &type)
                           : PpdRead::UNREADABLE;
    if (ppd == PpdRead::FAULT) return std::nullopt;
    if (ppd == PpdRead::UNREADABLE && !paper_named(o, &s)) return std::nullopt;
    if (const char *v = o.get("kanjilp-charset")) charset = v;
    if (const char *v = o.get("kanjilp-tab")) tab = v;
    if (const char *v = o.get("kanjilp-ambiguous")) ambiguous = v;
    if (auto cs = charset_named(charset))
        s.charset = *cs;
    else {
        o.bad("kanjilp-charset", charset, "unknown charset (" + charset_names() + ")");
        return std::nullopt;
    }
    if (!read_keyword(o, "kanjilp-ambiguous", ambiguous, AMBIGUOUS_WIDTHS, &s.ambiguous_wide))
        return std::nullopt;
    s.left = s.paper.left;
    s.right = s.paper.right;
    s.top = s.paper.top;
    s.bottom = s.paper.bottom;
    if (!read_type(o, &s, type) || !read_layout(o, &s, tab) || !read_pages(o, &s, args.copies))
        return std::nullopt;
    warn_not_carried_out(o);
    s.title = args.title;
    s.time = std::time(nullptr);
    if (const char *v = o.get("time-at-creation"))
        if (auto t = integer<long long>(v)) s.time = static_cast<std::time_t>(*t);
    return s;
}

std::optional<Placement> place(const JobSettings &s, JobLog &log) {
    const Paper &p = s.paper;
    std::string size = p.name + " (" + size_text(p) + ")";
    if (!(p.width > 0 && p.width <= MAX_POINTS && p.length > 0 && p.length <= MAX_POINTS)) {
        log.message("ERROR", "PageSize " + size, "not a paper size of these printers");
        return std::nullopt;
    }
    // The printable area as the PPD gives it: within its paper, as the job's margins are.
    auto within = [](double a, double b, double side) { return a >= 0 && b >= 0 && a + b < side; };
    if (!within(p.left, p.right, p.width) || !within(p.top, p.bottom, p.length)) {
        log.message("ERROR", "ImageableArea of PageSize " + size, "not within the paper");
        return std::nullopt;
    }
    const int width = points_to_dots(p.width);
    if (width > MAX_DOT_POSITION) {
        log.message("ERROR", "PageSize " + size,
                    "wider than the 9999 dots a line of the printer has");
        return std::nullopt;
    }
    Placement at;
    at.page.left = points_to_dots(s.left);
    const int right = width - points_to_dots(s.right); // where the lines would end, in dots
    const int cell = cell_dots(s.cpi).value_or(DOTS_PER_COLUMN);
    at.page.cell = cell;
    at.page.height = s.height;
    at.layout.columns = (std::min(right, CARRIAGE_DOTS) - at.page.left) / cell;
    if (at.layout.columns >= 2 && at.layout.columns < (right - at.page.left) / cell)
        log.message("WARNING", "page-right on " + size,
                    "the head prints 13.6 inches at most: " + std::to_string(at.layout.columns) +
                        " columns");
    if (at.layout.columns < 2) {
        log.message("ERROR", "page-left and page-right on " + size,
                    "the margins leave no room for a full-width character (two " +
                        std::to_string(cell) + "-dot columns)");
        return std::nullopt;
    }
    if (auto plan = plan_listing(at.layout.columns, s.page_columns, s.cpi, 0))
        at.listing = *plan;
    else {
        log.message("ERROR", "columns=" + std::to_string(s.page_columns) + " on " + size,
                    "a line of " + std::to_string(at.layout.columns) + " characters at " +
                        std::to_string(s.cpi) +
                        " cpi has no room for the text columns and their gutters");
        return std::nullopt;
    }
    at.line_numbers = s.line_numbers;
    // Vertically in twips, which hold points, feed steps and dots alike.
    at.page.pitch = s.pitch;
    at.page.top = static_cast<int>(std::lround(s.top * FEED.per_inch / POINT.per_inch));
    at.page.form = std::llround(p.length * per(TWIP, POINT));
    const std::int64_t room = at.page.form - std::llround(s.bottom * per(TWIP, POINT)) -
                              per(TWIP, FEED) * at.page.top - per(TWIP, DOT) * BAND_DOTS * s.height;
    const std::int64_t lines = room < 0 ? 0 : room / (per(TWIP, FEED) * s.pitch) + 1;
    const int needed = s.prettyprint ? 3 : 1;
    if (lines < needed) {
        log.message("ERROR", "page-top and page-bottom on " + size,
                    std::string("the page and its margins leave no room for ") +
                        (s.prettyprint ? "the header and a line of text" : "a line of text"));
        return std::nullopt;
    }
    at.layout.lines = static_cast<int>(lines);
    at.layout.tab = s.tab;
    at.layout.wrap = s.wrap;
    at.layout.header = s.prettyprint;
    return at;
}

} // namespace kanjilp
