// The markers of one count: the ordered slot table, the four class counters and the class that
// the next marker gets. Plain C++ so every rule of counting can be tested without a window.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <span>

namespace tallyspot {

// A colour as 0x00BBGGRR, red in the low byte.
using ColorValue = std::uint32_t;

// The colour that reads back from outside a picture.
inline constexpr ColorValue kNoPixel = 0xFFFFFFFF;

enum class MarkerClass : std::uint8_t { R = 0, G = 1, B = 2, K = 3 };

inline constexpr int kClassCount = 4;
inline constexpr std::array<MarkerClass, kClassCount> kAllClasses = {
    MarkerClass::R, MarkerClass::G, MarkerClass::B, MarkerClass::K};

constexpr ColorValue ClassColor(MarkerClass k) {
  constexpr std::array<ColorValue, kClassCount> colors = {0x0000FF, 0x008000, 0xFF0000, 0x000000};
  return colors[static_cast<std::size_t>(k)];
}

constexpr std::optional<MarkerClass> ClassOfColor(ColorValue color) {
  for (MarkerClass k : kAllClasses) {
    if (ClassColor(k) == color) return k;
  }
  return std::nullopt;
}

constexpr char ClassLetter(MarkerClass k) { return "RGBK"[static_cast<std::size_t>(k)]; }

// Integer halving as the marker geometry uses it: truncates toward zero, also for negative sizes.
constexpr std::int32_t Half(std::int32_t v) { return v / 2; }

// A coordinate worked out in 64 bits, brought back to 32 bits at the nearer end of the range:
// pointer positions and typed sizes can be anything, and must never wrap around.
constexpr std::int32_t Saturate32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

struct Marker {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  ColorValue color = 0;

  std::int32_t CenterX() const { return left + Half(width); }
  std::int32_t CenterY() const { return top + Half(height); }
  bool Contains(std::int32_t x, std::int32_t y) const {
    return left <= x && static_cast<std::int64_t>(x) < static_cast<std::int64_t>(left) + width &&
           top <= y && static_cast<std::int64_t>(y) < static_cast<std::int64_t>(top) + height;
  }
};

// The picture's place and size, in the same coordinates as the markers.
struct PictureRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// Slot numbers run from 1 to count; 0 means "no slot".
using SlotNumber = std::uint16_t;
inline constexpr SlotNumber kNoSlot = 0;
inline constexpr std::uint32_t kMaxMarkers = 65535;

// How the view and the counter displays learn what changed. Calls come in the order in which
// the operations take their steps.
class MarkerObserver {
 public:
  virtual ~MarkerObserver() = default;
  // The on-screen element of a slot came into being or was destroyed.
  virtual void ElementCreated(SlotNumber slot) = 0;
  virtual void ElementDestroyed(SlotNumber slot) = 0;
  // What was drawn inside this square (in marker coordinates) may have changed.
  virtual void AreaChanged(const Marker& square) = 0;
  // Every marker may have changed; the whole view needs drawing.
  virtual void AllChanged() = 0;
  // The display of a class counter is to show this value.
  virtual void CounterDisplay(MarkerClass k, std::uint16_t value) = 0;
};

class MarkerModel {
 public:
  MarkerModel();

  void SetObserver(MarkerObserver* observer) { observer_ = observer; }

  std::uint16_t Count() const { return count_; }
  std::uint16_t Counter(MarkerClass k) const { return counters_[static_cast<std::size_t>(k)]; }
  // The marker of slot 1..Count().
  const Marker& At(SlotNumber slot) const { return slots_[slot - 1]; }
  // The markers in slot order 1..Count().
  std::span<const Marker> Markers() const { return {slots_.get(), count_}; }

  MarkerClass CurrentClass() const { return current_class_; }
  void SetCurrentClass(MarkerClass k) { current_class_ = k; }

  void AddMarker(std::int32_t x, std::int32_t y, MarkerClass k, std::int32_t size,
                 const PictureRect& picture);
  void RemoveMarker(SlotNumber t);
  void RemoveLastMarker();
  void ClearMarkers();
  void ResizeMarkers(std::int32_t size);
  void MoveMarker(SlotNumber slot, std::int32_t left, std::int32_t top);
  SlotNumber MarkerAt(std::int32_t x, std::int32_t y) const;

 private:
  void SetCounter(MarkerClass k, std::uint16_t value);

  struct FreeSlots {
    void operator()(Marker* block) const { std::free(block); }
  };
  // kMaxMarkers entries, allocated once, as zeros (a Marker of zeros is Marker{}): memory the
  // system hands out untouched, which costs nothing until markers are placed, where
  // constructing every slot would write all of them before the first window is shown.
  std::unique_ptr<Marker[], FreeSlots> slots_;
  std::uint16_t count_ = 0;
  std::array<std::uint16_t, kClassCount> counters_{};
  MarkerClass current_class_ = MarkerClass::R;
  MarkerObserver* observer_ = nullptr;
};

}  // namespace tallyspot
