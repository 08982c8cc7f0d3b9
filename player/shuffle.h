#pragma once

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

// A uniform draw from 0..maxValue (inclusive) out of the generator's 32-bit outputs. Values from the
// incomplete top bucket would favour small results, so they are rejected and drawn again.
inline uint32_t uniformUpTo(std::mt19937 &gen, uint32_t maxValue)
{
	if (maxValue == UINT32_MAX)
		return gen();
	const uint64_t range = uint64_t(maxValue) + 1;
	const uint64_t limit = (uint64_t(1) << 32) - ((uint64_t(1) << 32) % range);
	uint64_t value;
	do {
		value = gen();
	} while (value >= limit);
	return static_cast<uint32_t>(value % range);
}

// Fisher-Yates from the front: position i swaps with a uniform j in 0..i.
template <class T>
void shuffleFromFront(std::vector<T> &items, std::mt19937 &gen)
{
	for (size_t i = 1; i < items.size(); i++) {
		const size_t j = uniformUpTo(gen, static_cast<uint32_t>(i));
		if (j != i)
			std::swap(items[i], items[j]);
	}
}
