/*
 * Turns raster pages into rows of printer dots for a BandEncoder by two routes: PAPPL's streaming
 * callbacks, and print_raster_stream, which reads a whole stream from a file descriptor. Both go
 * through begin_page, which refuses a page that check_page faults or whose paper has no print
 * area, and otherwise makes a PageRaster. A line then passes through gray_of, the scaler if the
 * resolution differs, the dither and send(); 1-bit black at the printer's resolution goes straight
 * to send(). The streamed route keeps its state in a RasterJob, the job's data from start_job to
 * end_job.
 */
#include "raster.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <memory>

#include "papers.h"
#include "reset.h"
#include "sink.h"

// PAPPL 1.3 streams a page of 1-bit raster to the driver without telling it the page's header:
// the options keep PAPPL's own header, made for the job's resolution, and so neither the lines'
// length nor their resolution is known, and the page is cut at PAPPL's height. PAPPL reads each
// header through libcups on the thread that then calls the driver, so the header read last on
// this thread is the page's. The definition here comes first in the process's symbol lookup;
// it hands the call on to libcups.
namespace {
// The header counts while fresh is set: a successful read sets it, start_page uses it up, and the
// end of a job clears it, so no page takes an older page's header.
struct LastHeader {
    bool fresh = false;
    cups_page_header2_t header;
};
thread_local LastHeader last_header;
} // namespace

extern "C" unsigned cupsRasterReadHeader2(cups_raster_t *r, cups_page_header2_t *h) {
    using Read = unsigned (*)(cups_raster_t *, cups_page_header2_t *);
    static Read next = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "cupsRasterReadHeader2"));
    unsigned ok = next ? next(r, h) : 0;
    // A failed read, such as the one at the end of the stream, also clears the flag.
    last_header.fresh = ok != 0;
    if (ok) last_header.header = *h;
    return ok;
}

namespace kanjilp::app {

namespace {

constexpr int MIN_DPI = 50, MAX_DPI = 1200;
constexpr int MAX_INCHES = 100; // a page's side, and more than any paper of the printer

constexpr int hundredths_mm_to_dots(int v) {
    // Rounds to the nearest dot by adding half the divisor: 21000 (210 mm) gives 3361270 / 2540 =
    // 1323.
    return static_cast<int>((static_cast<long>(v) * PRINTER_DPI + 1270) / 2540);
}

// Tells the polarity: in these spaces a high value is light, in CUPS_CSPACE_K it is dark.
bool luminance(unsigned space) {
    return space == CUPS_CSPACE_W || space == CUPS_CSPACE_SW;
}

} // namespace

PrintArea print_area(const pappl_media_col_t &m) {
    for (const PaperSize &p : PAPERS) {
        int w = static_cast<int>(p.width * 2540 / 72 + 0.5);
        int l = static_cast<int>(p.length * 2540 / 72 + 0.5);
        // A size within 1 mm both ways is a match, so a paper 595 points wide, 20990 here, still
        // fits a media of 21000. The first match wins and the media's own margins are then
        // ignored. Rows count down from the top edge but lly and ury count up from the bottom one,
        // hence the subtractions from the length.
        if (std::abs(w - m.size_width) <= 100 && std::abs(l - m.size_length) <= 100)
            return {points_to_dots(p.llx), points_to_dots(p.urx), points_to_dots(p.length - p.ury),
                    points_to_dots(p.length - p.lly)};
    }
    int width = hundredths_mm_to_dots(m.size_width), length = hundredths_mm_to_dots(m.size_length);
    PrintArea a{hundredths_mm_to_dots(m.left_margin), width - hundredths_mm_to_dots(m.right_margin),
                hundredths_mm_to_dots(m.top_margin),
                length - hundredths_mm_to_dots(m.bottom_margin)};
    a.right = std::min(a.right, MAX_COLUMN);
    // Margins that leave nothing give an all-zero area, which begin_page recognizes by its right
    // edge of 0.
    if (a.right <= a.left || a.bottom <= a.top) a = {};
    return a;
}

std::string check_page(const cups_page_header2_t &h) {
    if (h.cupsBitsPerColor != 1 && h.cupsBitsPerColor != 8)
        return "bits per color " + std::to_string(h.cupsBitsPerColor) + ", not 1 or 8";
    if (h.cupsBitsPerPixel != h.cupsBitsPerColor || h.cupsColorOrder != CUPS_ORDER_CHUNKED ||
        !(luminance(h.cupsColorSpace) || h.cupsColorSpace == CUPS_CSPACE_K))
        return "not black, gray or luminance of one colorant";
    for (int i = 0; i < 2; i++)
        if (h.HWResolution[i] < MIN_DPI || h.HWResolution[i] > MAX_DPI)
            return "resolution " + std::to_string(h.HWResolution[i]) + " dpi, not " +
                   std::to_string(MIN_DPI) + " to " + std::to_string(MAX_DPI);
    // The resolution has passed by now, so a side is at most 100 * 1200 = 120000 pixels. The
    // products here and below, and the later casts to int, cannot overflow.
    if (h.cupsWidth < 1 || h.cupsHeight < 1 || h.cupsWidth > MAX_INCHES * h.HWResolution[0] ||
        h.cupsHeight > MAX_INCHES * h.HWResolution[1])
        return "page of " + std::to_string(h.cupsWidth) + " x " + std::to_string(h.cupsHeight) +
               " pixels, not 1 to " + std::to_string(MAX_INCHES) + " inches a side";
    // PageRaster copies and indexes lines by this length. A 1-bit line of 1323 pixels must have
    // (1323 + 7) / 8 = 166 bytes.
    if (h.cupsBytesPerLine != (h.cupsWidth * h.cupsBitsPerPixel + 7) / 8)
        return "bytes per line " + std::to_string(h.cupsBytesPerLine) + " for width " +
               std::to_string(h.cupsWidth);
    return "";
}

PageRaster::PageRaster(const cups_page_header2_t &h, const PrintArea &area, BandEncoder &out)
    : h_(h), area_(area), out_(out) {
    int xdpi = static_cast<int>(h.HWResolution[0]), ydpi = static_cast<int>(h.HWResolution[1]);
    int width = static_cast<int>(h.cupsWidth);
    direct_ = h.cupsBitsPerColor == 1 && h.cupsColorSpace == CUPS_CSPACE_K && xdpi == PRINTER_DPI &&
              ydpi == PRINTER_DPI;
    int dots = width;
    if (direct_) {
        // Wide enough for the incoming line, which line() copies whole, and for the print area's
        // right edge when the page is narrower than that.
        bits_.assign((static_cast<std::size_t>(std::max(width, area.right)) + 7) / 8, 0);
        return;
    }
    light_.resize(static_cast<std::size_t>(width));
    if (xdpi != PRINTER_DPI || ydpi != PRINTER_DPI) {
        // The callback holds this, so the object must stay where it was built; its users keep it
        // behind a unique_ptr.
        scaler_.emplace(width, xdpi, ydpi, PRINTER_DPI,
                        [this](const std::uint8_t *row) { put(row); });
        dots = scaler_->out_width();
    }
    dither_.emplace(dots);
    bits_.assign((static_cast<std::size_t>(std::max(dots, area.right)) + 7) / 8, 0);
}

void PageRaster::gray_of(const std::uint8_t *pixels) {
    std::size_t width = light_.size();
    bool lum = luminance(h_.cupsColorSpace);
    if (h_.cupsBitsPerColor == 1) {
        for (std::size_t x = 0; x < width; x++) {
            // The leftmost pixel is the high bit of its byte.
            bool set = pixels[x / 8] >> (7 - x % 8) & 1;
            // A set bit is white in a luminance space and black in K, a clear bit the reverse, so
            // equality covers all four cases.
            light_[x] = set == lum ? 255 : 0;
        }
    } else if (lum) {
        std::memcpy(light_.data(), pixels, width);
    } else {
        for (std::size_t x = 0; x < width; x++)
            light_[x] = static_cast<std::uint8_t>(255 - pixels[x]);
    }
}

void PageRaster::line(const std::uint8_t *pixels) {
    if (in_y_ >= static_cast<int>(h_.cupsHeight)) return;
    // Counted before the test of the print area's bottom, so that whole() also counts the lines
    // dropped there.
    in_y_++;
    if (out_y_ >= area_.bottom) return;
    if (direct_) {
        // The row can be longer than the line, and send() has cleared or kept bits of the row
        // before.
        std::fill(bits_.begin(), bits_.end(), 0);
        std::memcpy(bits_.data(), pixels, h_.cupsBytesPerLine);
        int width = static_cast<int>(h_.cupsWidth);
        // For a width of 1323 the remainder is 3: 0xff00 >> 3 cut to a byte is 0xe0, which keeps
        // the first three dots of byte 165.
        if (width % 8) // the bits past the width are no dots
            bits_[static_cast<std::size_t>(width / 8)] &=
                static_cast<std::uint8_t>(0xff00 >> (width % 8));
        send();
        return;
    }
    gray_of(pixels);
    if (scaler_)
        scaler_->row(light_.data());
    else
        put(light_.data());
}

void PageRaster::put(const std::uint8_t *gray) {
    // One line may complete several rows when scaling up, and finish() may bring more, so the
    // bottom is tested again for each row.
    if (out_y_ >= area_.bottom) return;
    dither_->row(gray, bits_.data());
    send();
}

void PageRaster::send() {
    // The margins are kept white: rows above the print area, the columns left of it; the encoder
    // stops at its right edge.
    if (out_y_ < area_.top) {
        // Blank rows are still sent, since they hold the place of the top margin.
        std::fill(bits_.begin(), bits_.end(), 0);
    } else {
        std::size_t left = static_cast<std::size_t>(area_.left);
        std::fill(bits_.begin(), bits_.begin() + static_cast<std::ptrdiff_t>(left / 8), 0);
        // With left at 13, byte 0 is cleared whole and byte 1 is masked with 0xff >> 5 = 0x07,
        // leaving columns 13 to 15.
        if (left % 8) bits_[left / 8] &= static_cast<std::uint8_t>(0xff >> (left % 8));
    }
    out_.row(bits_.data());
    out_y_++;
}

void PageRaster::finish() {
    // The scaler's last rows must reach the encoder before the page is ended.
    if (scaler_) scaler_->finish();
    out_.end_page();
}

namespace {

// One raster job of the PAPPL callbacks.
struct RasterJob {
    // The members' order matters: the encoder is given the sink and the address of cancel, so both
    // come before it, and page, which refers to the encoder, is destroyed first.
    RasterJob(pappl_job_t *job, pappl_device_t *device)
        : sink(job, device), encoder(sink, &cancel) {}
    DeviceSink sink;
    volatile std::sig_atomic_t cancel = 0;
    BandEncoder encoder;
    std::unique_ptr<PageRaster> page;
};

RasterJob *job_of(pappl_job_t *job) {
    return static_cast<RasterJob *>(papplJobGetData(job));
}

bool start_job(pappl_job_t *job, pappl_pr_options_t *, pappl_device_t *device) {
    // The job's data owns this object until end_job deletes it.
    auto *r = new RasterJob(job, device);
    papplJobSetData(job, r);
    return r->sink.write(reset_prefix()) == 0;
}

// The checks of a page and its start on the job's paper; false after a log line.
bool begin_page(pappl_job_t *job, const pappl_pr_options_t *options, const cups_page_header2_t &h,
                unsigned page, BandEncoder &encoder, std::unique_ptr<PageRaster> *raster) {
    if (std::string why = check_page(h); !why.empty()) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Page %u cannot be printed: %s.", page, why.c_str());
        papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
        return false;
    }
    PrintArea area = print_area(options->media);
    if (area.right <= 0 || !encoder.begin_page(area.right)) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "The paper %s has no printable area.",
                    options->media.size_name);
        return false;
    }
    *raster = std::make_unique<PageRaster>(h, area, encoder);
    return true;
}

bool start_page(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *, unsigned page) {
    RasterJob *r = job_of(job);
    if (!r) return false;
    // Without a fresh header from this thread, PAPPL's own header in the options serves.
    cups_page_header2_t h = last_header.fresh ? last_header.header : options->header;
    last_header.fresh = false;
    if (!begin_page(job, options, h, page, r->encoder, &r->page)) return false;
    options->header = h; // PAPPL reads as many lines as this header has
    return true;
}

bool write_line(pappl_job_t *job, pappl_pr_options_t *, pappl_device_t *, unsigned,
                const unsigned char *line) {
    RasterJob *r = job_of(job);
    if (!r || !r->page) return false;
    // The encoder watches this flag; once it has stopped, the return value below tells PAPPL to
    // send no more lines.
    if (papplJobIsCanceled(job)) r->cancel = 1;
    r->page->line(line);
    return !r->encoder.stopped();
}

bool end_page(pappl_job_t *job, pappl_pr_options_t *, pappl_device_t *, unsigned page) {
    RasterJob *r = job_of(job);
    if (!r || !r->page) return false;
    if (papplJobIsCanceled(job)) r->cancel = 1;
    // PAPPL ends a page whose lines stop coming as if it were whole.
    bool whole = r->page->whole() || papplJobIsCanceled(job);
    // A short page is finished too, so that the encoder gets its page end before the error is
    // reported.
    r->page->finish();
    if (!whole) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Page %u of the raster is cut short.", page);
        papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
        r->page.reset();
        return false;
    }
    r->page.reset();
    // The flush comes first, so that what is still buffered is written before the page is called
    // good.
    return r->sink.flush() && !r->encoder.error();
}

bool end_job(pappl_job_t *job, pappl_pr_options_t *, pappl_device_t *) {
    RasterJob *r = job_of(job);
    last_header.fresh = false;
    if (!r) return true;
    bool ok = !r->encoder.error();
    if (r->page) { // a page cut short: it still ends whole
        r->page->finish();
        ok = !r->encoder.error();
    }
    // Flushed even after an error, and before the delete, which takes the sink with it.
    if (!r->sink.flush()) ok = false;
    delete r;
    papplJobSetData(job, nullptr);
    return ok;
}

} // namespace

bool print_raster_stream(pappl_job_t *job, const pappl_pr_options_t *options, BandEncoder &out,
                         int fd, volatile std::sig_atomic_t *cancel) {
    cups_raster_t *ras = cupsRasterOpen(fd, CUPS_RASTER_READ);
    if (!ras) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Unable to read the raster: %s",
                    cupsLastErrorString());
        return false;
    }
    bool ok = true;
    unsigned page = 0;
    cups_page_header2_t h;
    std::vector<std::uint8_t> line;
    // The loop does not test *cancel itself: it relies on out watching that flag. A header that
    // cannot be read ends the loop like the end of the stream, without an error.
    while (ok && !out.stopped() && cupsRasterReadHeader2(ras, &h)) {
        std::unique_ptr<PageRaster> raster;
        if (!begin_page(job, options, h, ++page, out, &raster)) {
            ok = false;
            break;
        }
        line.resize(h.cupsBytesPerLine);
        unsigned y = 0;
        for (; y < h.cupsHeight; y++) {
            if (papplJobIsCanceled(job)) *cancel = 1;
            if (out.stopped() || !cupsRasterReadPixels(ras, line.data(), h.cupsBytesPerLine)) break;
            raster->line(line.data());
        }
        raster->finish();
        // y falls short of the height when a read fails or the encoder stops; a stop by cancel or
        // a printer error is not blamed on the raster.
        if (y < h.cupsHeight && !out.stopped()) {
            papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Page %u of the raster is cut short.", page);
            ok = false;
        }
        if (out.pages()) papplJobSetImpressionsCompleted(job, 1);
    }
    // The header reads above went through this file's cupsRasterReadHeader2 and left the flag set
    // for this thread.
    last_header.fresh = false;
    // This frees the raster stream but leaves fd open for the caller.
    cupsRasterClose(ras);
    if (out.error()) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Unable to write to the printer: %s",
                    std::strerror(out.error()));
        ok = false;
    }
    return ok;
}

// PAPPL calls them in this order, the middle three again for each page and rwriteline_cb once per
// line.
void set_raster_callbacks(pappl_pr_driver_data_t *data) {
    data->rstartjob_cb = start_job;
    data->rstartpage_cb = start_page;
    data->rwriteline_cb = write_line;
    data->rendpage_cb = end_page;
    data->rendjob_cb = end_job;
}

} // namespace kanjilp::app
