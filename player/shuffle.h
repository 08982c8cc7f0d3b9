#pragma once

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

// A uniform draw from 0..maxValue (inclusive) out of the generator's 32-bit outputs, by multiplication
// (Lemire): the high half of value × range is the result. Values whose low half falls in the incomplete
// bucket would favour some results, so they are rejected and drawn again.
inline uint32_t uniformUpTo(std::mt19937 &gen, uint32_t maxValue)
{
	if (maxValue == UINT32_MAX)
		return static_cast<uint32_t>(gen());
	const uint32_t range = maxValue + 1;
	uint64_t product = uint64_t(static_cast<uint32_t>(gen())) * range;
	uint32_t low = static_cast<uint32_t>(product);
	if (low < range) {
		const uint32_t threshold = static_cast<uint32_t>(-range) % range; // 2^32 mod range
		while (low < threshold) {
			product = uint64_t(static_cast<uint32_t>(gen())) * range;
			low = static_cast<uint32_t>(product);
		}
	}
	return static_cast<uint32_t>(product >> 32);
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
