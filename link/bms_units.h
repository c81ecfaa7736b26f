#pragma once
// How the BMS encodes a temperature in its 16-bit registers: tenths of a
// kelvin, with 0 °C at 2731.
#include <cstdint>

constexpr int kKelvinOffsetTenths = 2731;

// Tenths of a degree Celsius of a register temperature.
constexpr int64_t CelsiusTenths(int64_t kelvinTenths) { return kelvinTenths - kKelvinOffsetTenths; }
// The register temperature for tenths of a degree Celsius.
constexpr int64_t KelvinTenths(int64_t celsiusTenths) { return celsiusTenths + kKelvinOffsetTenths; }
