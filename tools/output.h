// A generated source file, written beside its path and renamed over it when whole, so that a
// build stopped halfway never leaves a table that looks finished.
#pragma once

#include <cstdio>
#include <string>

namespace kanjilp::pcf {

class Output {
  public:
    explicit Output(std::string path); // opens PATH.tmp; dies when it cannot
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;
    ~Output(); // a file never finished is removed

    FILE *file() const { return f_; }
    // Closes the file and renames it into place; dies on any write or close fault.
    void finish();

  private:
    std::string path_, tmp_;
    FILE *f_ = nullptr;
};

} // namespace kanjilp::pcf
