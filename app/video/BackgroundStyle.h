#pragma once
// What happens behind the person: nothing, a person-excluded blur, or a bokeh blur.
// JSON: its raw value string; raw values are case-sensitive.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace orvella {

enum class BackgroundStyle { none, blur, bokeh };

namespace BackgroundStyles {

// In the order the panels list them.
inline constexpr std::array<BackgroundStyle, 3> allCases{BackgroundStyle::none, BackgroundStyle::blur,
                                                          BackgroundStyle::bokeh};

std::string_view rawValue(BackgroundStyle style);
// Exactly "none", "blur" or "bokeh"; none for anything else.
std::optional<BackgroundStyle> fromRawValue(std::string_view raw);

}  // namespace BackgroundStyles
}  // namespace orvella
