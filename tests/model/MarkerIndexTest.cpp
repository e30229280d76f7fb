#include "model/MarkerIndex.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace tallyspot {
namespace {

// Every marker whose square meets the rectangle, in slot order, by looking at each one.
std::vector<SlotNumber> Scan(const std::vector<Marker>& markers, std::int64_t x0, std::int64_t y0,
                             std::int64_t x1, std::int64_t y1) {
  std::vector<SlotNumber> found;
  if (x0 >= x1 || y0 >= y1) return found;
  for (std::size_t i = 0; i < markers.size(); ++i) {
    const Marker& m = markers[i];
    if (m.width > 0 && m.height > 0 && m.left < x1 && m.top < y1 &&
        std::int64_t{m.left} + m.width > x0 && std::int64_t{m.top} + m.height > y0) {
      found.push_back(static_cast<SlotNumber>(i + 1));
    }
  }
  return found;
}

struct RectangleCase {
  const char* name;
  std::int64_t x0, y0, x1, y1;
  std::vector<SlotNumber> slots;
};

// Cells are 64 pixels from the leftmost and topmost corner (-50, -50): slot 9 lies in the first
// cell and slot 2 in a later one, so a result in cell order would put 9 before 2.
const std::vector<Marker> kMarkers = {
    {0, 0, 20, 20, 0},      // 1
    {100, 0, 20, 20, 0},    // 2
    {10, 10, 20, 20, 0},    // 3, over 1
    {-50, -50, 10, 10, 0},  // 4
    {60, 60, 100, 100, 0},  // 5, the largest: reaches three cells right and down
    {30, 30, 0, 0, 0},      // 6, hidden by a size of 0
    {200, 150, 20, 20, 0},  // 7
    {5, 5, 20, 20, 0},      // 8, over 1 and 3
    {-40, -40, 20, 20, 0},  // 9
    {300, 300, -6, -6, 0},  // 10, hidden by a negative size
};

TEST(MarkerIndex, FindsInSlotOrderTheMarkersWhoseSquaresMeetTheRectangle) {
  const RectangleCase cases[] = {
      {"everything", -1000, -1000, 1000, 1000, {1, 2, 3, 4, 5, 7, 8, 9}},
      {"a later slot in an earlier cell comes after", -40, -40, 101, 1, {1, 2, 9}},
      {"the last pixel of three overlapping squares", 19, 19, 20, 20, {1, 3, 8}},
      {"a rectangle ending where squares start", -60, -60, 0, 0, {4, 9}},
      {"a rectangle starting where a square ends", 20, 0, 25, 5, {}},
      {"the right and bottom pixel of a square are its own", 119, 19, 120, 20, {2}},
      {"a large square whose corner lies cells away", 150, 150, 151, 151, {5}},
      {"between markers", 35, 35, 55, 55, {}},
      {"a marker of size 0 meets nothing, not even at its corner", 30, 30, 31, 31, {}},
      {"a marker of negative size meets nothing", 290, 290, 310, 310, {}},
      {"left of and above every marker", -1000, -1000, -51, -51, {}},
      {"right of and below every marker", 230, 230, 1000, 1000, {}},
      {"an empty rectangle", 10, 10, 10, 20, {}},
      {"a turned-over rectangle", 20, 20, 10, 10, {}},
  };
  MarkerIndex index;
  std::vector<SlotNumber> found;
  for (const RectangleCase& c : cases) {
    index.MarkersMeeting(kMarkers, c.x0, c.y0, c.x1, c.y1, found);
    EXPECT_EQ(found, c.slots) << c.name;
    EXPECT_EQ(found, Scan(kMarkers, c.x0, c.y0, c.x1, c.y1)) << c.name;
  }
}

TEST(MarkerIndex, MarkersSpreadOverTheWholeCoordinateRangeAreFound) {
  constexpr std::int32_t kFar = 2'000'000'000;
  const std::vector<Marker> markers = {{-kFar, -kFar, 20, 20, 0},
                                       {kFar, kFar, 20, 20, 0},
                                       {0, 0, 20, 20, 0},
                                       {kFar, -kFar, 9, 9, 0}};
  MarkerIndex index;
  std::vector<SlotNumber> found;
  const RectangleCase cases[] = {
      {"top-left", -kFar + 19, -kFar + 19, -kFar + 20, -kFar + 20, {1}},
      {"bottom-right", kFar, kFar, kFar + 1, kFar + 1, {2}},
      {"middle", 10, 10, 11, 11, {3}},
      {"top-right", kFar + 8, -kFar + 8, kFar + 9, -kFar + 9, {4}},
      {"just beside the middle one", 20, 0, 21, 20, {}},
      {"everything", -3'000'000'000, -3'000'000'000, 3'000'000'000, 3'000'000'000, {1, 2, 3, 4}},
  };
  for (const RectangleCase& c : cases) {
    index.MarkersMeeting(markers, c.x0, c.y0, c.x1, c.y1, found);
    EXPECT_EQ(found, c.slots) << c.name;
  }
}

// A full table of markers of mixed sizes, crowded so that squares overlap across cells, asked
// about many rectangles: the index must give what a look at every marker gives, query after
// query, and follow the markers once told they changed.
TEST(MarkerIndex, AgreesWithALookAtEveryMarker) {
  std::mt19937 random(29);
  std::uniform_int_distribution<std::int32_t> place(-500, 3000);
  std::uniform_int_distribution<std::int32_t> size(-4, 90);
  std::uniform_int_distribution<std::int32_t> extent(0, 400);
  std::vector<Marker> markers(kMaxMarkers);
  for (Marker& m : markers) {
    const std::int32_t s = size(random);
    m = {place(random), place(random), s, s, 0};
  }
  MarkerIndex index;
  std::vector<SlotNumber> found;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 300; ++i) {
      const std::int64_t x0 = place(random);
      const std::int64_t y0 = place(random);
      const std::int64_t x1 = x0 + extent(random);
      const std::int64_t y1 = y0 + extent(random);
      index.MarkersMeeting(markers, x0, y0, x1, y1, found);
      ASSERT_EQ(found, Scan(markers, x0, y0, x1, y1))
          << "round " << round << ", rectangle " << x0 << "," << y0 << " to " << x1 << "," << y1;
    }
    // Markers moved, resized and the newest removed, as dragging, resizing and removing do.
    for (std::size_t i = 0; i < markers.size(); i += 7) {
      markers[i].left += 333;
      markers[i].width = markers[i].height = markers[i].width + 50;
    }
    markers.pop_back();
    index.Invalidate();
  }
}

}  // namespace
}  // namespace tallyspot
