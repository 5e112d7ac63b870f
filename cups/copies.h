// How often the chosen pages of a document are printed and in which order: copies, collate and
// outputorder. Each page delivered is reported to the log (a PAGE: line).
#pragma once

#include <cstdint>

#include "layout.h"
#include "log.h"
#include "pagechoice.h"
#include "printout.h"
#include "spool.h"

namespace kanjilp {

struct CopyPlan {
    int copies = 1;
    bool collate = true; // each copy whole; false: each page as many times as there are copies
    bool reverse = false;
};

// The pages the printout delivers, reported to the log: collated, each print as it is delivered;
// uncollated, each page once with the number of its prints.
class PageTally {
  public:
    PageTally(JobLog &log, bool collate) : log_(log), collate_(collate) {}

    // Called by the printout for each page delivered.
    void delivered(std::uint64_t page);
    // The prints of a page begin; then, uncollated, they are reported.
    void begin_prints() { prints_ = 0; }
    void end_prints();

  private:
    JobLog &log_;
    bool collate_;
    std::uint64_t page_ = 0; // the page delivered last
    int prints_ = 0;         // its prints delivered so far
};

// The print run of one document: a layout sink that sends the chosen pages to the printout,
// keeping them in a spool for the copies and orders that need them again or later.
class PrintRun final : public LayoutSink {
  public:
    // The tally is the one the printout reports its deliveries to.
    PrintRun(const PageChoice &choice, const CopyPlan &plan, Printout &printout, PageSpool &spool,
             PageTally &tally);

    void begin_page(std::uint64_t number) override;
    void line(const Line &line) override;
    void end_page() override;

    // After the layout: the copies still owed and the pages in reverse order.
    void finish();

  private:
    void start_copy();
    void print_kept(std::size_t i, int times);

    PageChoice choice_;
    CopyPlan plan_;
    Printout &printout_;
    PageSpool &spool_;
    PageTally &tally_;
    bool direct_, keep_; // pages go to the printout as laid out; pages go to the spool
    bool chosen_ = false, copy_started_ = false;
};

} // namespace kanjilp
