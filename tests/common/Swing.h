#pragma once

#include <QList>

#include <algorithm>

namespace zephyrola::test {

// Whether a back-and-forth motion, recorded value by value as it was set, has been seen through
// both its ends: after its highest value and after its lowest it has come back by more than
// `margin`. The values recorded up to then hold each end whole, however far a stalled machine made
// the animation skip, so bounds checked on them cover the whole swing.
inline bool swungThroughBothEnds(const QList<double> &values, double margin)
{
    if (values.isEmpty())
        return false;
    const auto top = std::max_element(values.begin(), values.end());
    const auto bottom = std::min_element(values.begin(), values.end());
    return std::any_of(top + 1, values.end(), [&](double v) { return v < *top - margin; }) &&
           std::any_of(bottom + 1, values.end(), [&](double v) { return v > *bottom + margin; });
}

} // namespace zephyrola::test
