#include "jobs.h"

#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <pappl/pappl.h>
#include <set>

#include "pappls.h"
#include "sys/sys.h"

// PAPPL's job entry points, which its own headers keep private: the job thread's, and that of
// a PWG or Apple raster job read from its client as it prints.
extern "C" {
void *_papplJobProcess(pappl_job_t *job);
void _papplJobProcessRaster(pappl_job_t *job, pappl_client_t *client);
void _papplJobCopyDocumentData(pappl_client_t *client, pappl_job_t *job);
}

namespace {

using kanjilp::app::pappls;

auto *pappls_process() {
    static auto *f = pappls<decltype(_papplJobProcess)>("_papplJobProcess");
    return f;
}

auto *pappls_process_raster() {
    static auto *f = pappls<decltype(_papplJobProcessRaster)>("_papplJobProcessRaster");
    return f;
}

auto *pappls_copy_document() {
    static auto *f = pappls<decltype(_papplJobCopyDocumentData)>("_papplJobCopyDocumentData");
    return f;
}

// A printer's jobs: whether one is in PAPPL's processing, and the ids of those that wait for
// it to end (a job twice when PAPPL has started it twice).
struct Queue {
    bool busy = false;
    std::multiset<int> waiting;
};

struct Queues {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<int, Queue> by_printer; // by printer id
};

// Never destroyed: a job's thread may still wait when the program exits.
Queues &queues() {
    static Queues *q = new Queues;
    return *q;
}

// A job's turn on its printer, from its construction, which waits for the printer's other
// job to end and lets those waiting go in the order of their ids (or, tried, takes the turn
// only when the printer is free), to its destruction. Printer and job are named by id: either
// may be gone once the turn comes.
class Turn {
  public:
    explicit Turn(pappl_job_t *job) : Turn(job, true) {}
    Turn(pappl_job_t *job, std::try_to_lock_t) : Turn(job, false) {}
    ~Turn() {
        if (!owns_) return;
        held = nullptr;
        Queues &all = queues();
        {
            std::lock_guard lock(all.mutex);
            all.by_printer[printer_id_].busy = false;
        }
        all.changed.notify_all();
    }
    Turn(const Turn &) = delete;
    Turn &operator=(const Turn &) = delete;

    bool owns() const { return owns_; }
    // Whether this thread has the job's turn.
    static bool holds(pappl_job_t *job) {
        return held && held->job_id_ == papplJobGetID(job) &&
               held->printer_id_ == papplPrinterGetID(papplJobGetPrinter(job));
    }
    // The job as it is now, if it still is.
    pappl_job_t *job() const {
        pappl_printer_t *printer = papplSystemFindPrinter(system_, nullptr, printer_id_, nullptr);
        return printer ? papplPrinterFindJob(printer, job_id_) : nullptr;
    }

  private:
    Turn(pappl_job_t *job, bool wait) {
        pappl_printer_t *printer = papplJobGetPrinter(job);
        system_ = papplPrinterGetSystem(printer);
        printer_id_ = papplPrinterGetID(printer);
        job_id_ = papplJobGetID(job);
        Queues &all = queues();
        std::unique_lock lock(all.mutex);
        Queue &q = all.by_printer[printer_id_];
        if (!wait && (q.busy || !q.waiting.empty())) return;
        q.waiting.insert(job_id_);
        all.changed.wait(lock, [&] { return !q.busy && *q.waiting.begin() == job_id_; });
        q.waiting.erase(q.waiting.find(job_id_));
        q.busy = owns_ = true;
        held = this;
    }

    static thread_local const Turn *held;
    pappl_system_t *system_;
    int printer_id_, job_id_;
    bool owns_ = false;
};

thread_local const Turn *Turn::held = nullptr;

// The rest of the request's document, read and dropped.
void flush(pappl_client_t *client) {
    http_t *http = papplClientGetHTTP(client);
    char buf[8192];
    while (httpGetState(http) == HTTP_STATE_POST_RECV && httpRead2(http, buf, sizeof buf) > 0) {
    }
}

bool raster_format(const char *format) {
    return format &&
           (!std::strcmp(format, "image/pwg-raster") || !std::strcmp(format, "image/urf"));
}

} // namespace

// A job PAPPL has started a thread for: processed when its turn comes if it is still pending;
// not when it has been processed meanwhile (PAPPL started it twice), held or cancelled, or
// is a raster job, which PAPPL reads from its client in the client's thread.
extern "C" void *_papplJobProcess(pappl_job_t *job) {
    Turn turn(job);
    pappl_job_t *now = turn.job();
    if (now && papplJobGetState(now) == IPP_JSTATE_PENDING &&
        (papplJobGetFilename(now) || !raster_format(papplJobGetFormat(now))))
        pappls_process()(now);
    return nullptr;
}

// A raster job's document, which PAPPL reads from the client as it prints: it takes the
// printer's turn first, or the printer is busy. PAPPL's own busy answer would abort the job with
// the printer locked and then the system, the other order from the state's saving, and the two
// deadlock the server; a cancel takes the printer's lock alone.
extern "C" void _papplJobCopyDocumentData(pappl_client_t *client, pappl_job_t *job) {
    if (!raster_format(papplJobGetFormat(job))) {
        pappls_copy_document()(client, job);
        return;
    }
    Turn turn(job, std::try_to_lock);
    if (turn.owns()) {
        pappls_copy_document()(client, job);
        return;
    }
    flush(client);
    papplClientRespondIPP(client, IPP_STATUS_ERROR_BUSY, "Currently printing another job.");
    papplJobCancel(job);
}

// A raster job read from its client: printed in the turn its document took, or when its turn
// comes. Cancelled meanwhile, its data are read to the end, as PAPPL does for a job cancelled
// while it prints; held meanwhile, it is cancelled too, for the data of a stream cannot wait
// for its release.
extern "C" void _papplJobProcessRaster(pappl_job_t *job, pappl_client_t *client) {
    if (Turn::holds(job)) {
        pappls_process_raster()(job, client);
        return;
    }
    Turn turn(job);
    pappl_job_t *now = turn.job();
    ipp_jstate_t state = now ? papplJobGetState(now) : IPP_JSTATE_ABORTED;
    if (state == IPP_JSTATE_PENDING) {
        pappls_process_raster()(now, client);
        return;
    }
    if (state == IPP_JSTATE_HELD) {
        papplLogJob(now, PAPPL_LOGLEVEL_INFO,
                    "Held before it could print: a raster stream "
                    "cannot be kept, and so the job is canceled.");
        papplJobCancel(now);
    }
    flush(client);
}

namespace kanjilp::app {

bool jobs_one_at_a_time() {
    bool called = ours("_papplJobProcess", _papplJobProcess) &&
                  ours("_papplJobProcessRaster", _papplJobProcessRaster);
    if (called && pappls_process() && pappls_process_raster()) return true;
    message("kanjilp-app", "PAPPL",
            called ? "no job entry points of its own to hand jobs on to"
                   : "the program's job entry points are not those PAPPL calls");
    return false;
}

} // namespace kanjilp::app
