#pragma once

// How every benchmark program hands its figures to scripts/bench: one tab-separated line per
// figure, beginning with "FIGURE", which the script gathers into its table. Anything else a
// program prints is shown as it is.

#include <string>
#include <vector>

namespace bench {

struct Figure {
    std::string id;        // the figure's number in the table, e.g. "2a"
    std::string name;      // what is measured
    std::string measured;  // the tool's figure
    std::string reference; // the reference measured in the same run, or the ideal
    std::string goal;
    std::string verdict; // "met", "NOT met" or "-" where no goal applies
    std::string method;  // how it was measured, one sentence
};

void Print(const Figure& figure);

std::string Verdict(bool met);

// printf into a std::string.
std::string Text(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Nearest-rank percentile (0 < p <= 100) of the samples; 0 for none.
double Percentile(std::vector<double> samples, double p);
double Median(std::vector<double> samples);
double Mean(const std::vector<double>& samples);

} // namespace bench
