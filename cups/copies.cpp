/*
 * Sends the chosen pages straight to the printout as they are laid out, or, in reverse order,
 * holds them in the spool until finish() replays them. Further copies also come from the spool:
 * uncollated ones in end_page(), collated ones in finish(), so finish() must follow the last page.
 * The printout reports deliveries to the tally, whose count starts again before the prints of each
 * page.
 */
#include "copies.h"

namespace kanjilp {

void PageTally::delivered(std::uint64_t page) {
    page_ = page;
    prints_++;
    if (collate_) log_.page(page, 1);
}

// A page of which no print was delivered gets no log entry.
void PageTally::end_prints() {
    if (!collate_ && prints_ > 0) log_.page(page_, prints_);
}

PrintRun::PrintRun(const PageChoice &choice, const CopyPlan &plan, Printout &printout,
                   PageSpool &spool, PageTally &tally)
    : choice_(choice), plan_(plan), printout_(printout), spool_(spool), tally_(tally),
      direct_(!plan.reverse), keep_(plan.reverse || plan.copies > 1) {}

void PrintRun::begin_page(std::uint64_t number) {
    chosen_ = choice_.selects(number);
    if (!chosen_) return;
    if (direct_) {
        start_copy();
        tally_.begin_prints();
        printout_.begin_page(number);
    }
    if (keep_) spool_.begin_page(number);
}

void PrintRun::line(const Line &line) {
    if (!chosen_) return;
    if (direct_) printout_.line(line);
    if (keep_) spool_.line(line);
}

void PrintRun::end_page() {
    if (!chosen_) return;
    chosen_ = false;
    if (direct_) printout_.end_page();
    if (keep_) spool_.end_page();
    if (direct_ && !plan_.collate) {
        // Uncollated: the page again for each further copy, then it is not needed any more; its
        // prints reported together, one copy or many.
        for (int k = 1; k < plan_.copies && !printout_.stopped(); k++)
            if (!spool_.replay(0, printout_)) break;
        tally_.end_prints();
        // Keeps the page being printed at index 0, which the replay above relies on, and the spool
        // at one page at most.
        spool_.clear();
    }
}

void PrintRun::finish() {
    if (direct_) {
        if (!plan_.collate) return;
        // Counts from 1 because the first copy was printed during the layout.
        for (int copy = 1; copy < plan_.copies && !printout_.stopped(); copy++) {
            printout_.begin_copy();
            for (std::size_t i = 0; i < spool_.pages() && !printout_.stopped(); i++)
                print_kept(i, 1);
        }
        return;
    }
    // Last page first; collated, each copy so; uncollated, each page as often as there are copies.
    int rounds = plan_.collate ? plan_.copies : 1, times = plan_.collate ? 1 : plan_.copies;
    // With 3 copies of 5 pages, collated makes 3 rounds printing each page once; uncollated makes
    // 1 round printing each page 3 times.
    for (int round = 0; round < rounds && !printout_.stopped() && spool_.pages(); round++) {
        printout_.begin_copy();
        for (std::size_t i = spool_.pages(); i-- > 0 && !printout_.stopped();) print_kept(i, times);
    }
}

void PrintRun::print_kept(std::size_t i, int times) {
    tally_.begin_prints();
    for (int t = 0; t < times && !printout_.stopped(); t++)
        if (!spool_.replay(i, printout_)) return;
    if (!plan_.collate) tally_.end_prints();
}

// Runs at each chosen page but acts only at the first, so direct printing begins no copy before a
// page is chosen.
void PrintRun::start_copy() {
    if (copy_started_) return;
    printout_.begin_copy();
    copy_started_ = true;
}

} // namespace kanjilp
