/*
 * Turns samples into single numbers and prints them as rows of the benchmarks' table. A program
 * reduces its samples with Percentile, Median or Mean, words the result with Text and Verdict, and
 * hands the finished Figure to Print. The statistics give 0 for no samples, so a caller that must
 * tell an empty run from a zero has to check first.
 */
#include "bench/figure_report.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <numeric>

namespace bench {

namespace {

// The table is tab-separated: a tab or a line break inside a field would break it.
std::string Field(std::string text)
{
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\t' || c == '\n'; }, ' ');
    return text.empty() ? std::string("-") : text;
}

} // namespace

void Print(const Figure& figure)
{
    std::printf("FIGURE\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", Field(figure.id).c_str(),
                Field(figure.name).c_str(), Field(figure.measured).c_str(),
                Field(figure.reference).c_str(), Field(figure.goal).c_str(),
                Field(figure.verdict).c_str(), Field(figure.method).c_str());
    std::fflush(stdout);
}

std::string Verdict(bool met)
{
    return met ? "met" : "NOT met";
}

std::string Text(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // Measuring the length uses up a va_list, so that pass gets a copy and the writing pass the
    // original.
    va_list copy;
    va_copy(copy, args);
    const int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // One byte more for vsnprintf's terminator, dropped again by pop_back; a formatting error
    // gives an empty string.
    std::string text(static_cast<std::size_t>(std::max(size, 0)) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    text.pop_back();
    return text;
}

double Percentile(std::vector<double> samples, double p)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    // p = 99 of 250 samples gives 247.5, so rank 248. p = 0 gives rank 0, which the clamp turns
    // into 1, the smallest sample.
    const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * double(samples.size())));
    return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1];
}

double Median(std::vector<double> samples)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    const std::size_t n = samples.size();
    return n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
}

double Mean(const std::vector<double>& samples)
{
    if (samples.empty())
        return 0;
    return std::accumulate(samples.begin(), samples.end(), 0.0) / double(samples.size());
}

} // namespace bench
