/*
 * Drives MarkerModel through its public calls and checks both the state it reports back and the
 * order in which it notifies its observer. The fixture connects a recorder to a fresh model for
 * each test. Tests about notifications usually add markers, clear the recorder, perform one
 * operation and compare the recorded lines. Slots are counted from 1, and placement works from a
 * centre point, so expected left and top values are the point less half the size.
 */
#include "model/MarkerModel.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace tallyspot {
namespace {

// Records what the model tells its observer, as short lines in call order.
class Recorder : public MarkerObserver {
 public:
  // Holds every notification in one list, so a test can check the order between different kinds of
  // calls as well as their number.
  std::vector<std::string> calls;
  std::vector<std::string> displays;  // only the CounterDisplay calls, as "R=1"

  void ElementCreated(SlotNumber slot) override {
    calls.push_back("create " + std::to_string(slot));
  }
  void ElementDestroyed(SlotNumber slot) override {
    calls.push_back("destroy " + std::to_string(slot));
  }
  // The marker passed in is dropped: tests see that an area was reported and when, but not which
  // area.
  void AreaChanged(const Marker&) override { calls.push_back("area"); }
  void AllChanged() override { calls.push_back("all"); }
  // Goes into both lists, so a test can check the displays alone or their place among the other
  // calls.
  void CounterDisplay(MarkerClass k, std::uint16_t value) override {
    const std::string text = std::string(1, ClassLetter(k)) + "=" + std::to_string(value);
    calls.push_back("display " + text);
    displays.push_back(text);
  }
  // Separates setup from the operation under test; without it the calls made by Add would appear
  // in the comparison.
  void Clear() {
    calls.clear();
    displays.clear();
  }
};

class MarkerModelTest : public ::testing::Test {
 protected:
  // The constructor body runs after both members are constructed, so the recorder already exists
  // when the model is given its address.
  MarkerModelTest() { model.SetObserver(&recorder); }

  // With the defaults, the point (10, 10) gives a square of 20 with its corner at (0, 0), inside a
  // picture 300 wide and 200 high.
  void Add(std::int32_t x, std::int32_t y, MarkerClass k = MarkerClass::R, std::int32_t size = 20,
           PictureRect picture = {0, 0, 300, 200}) {
    model.AddMarker(x, y, k, size, picture);
  }

  MarkerModel model;
  Recorder recorder;
};

TEST(MarkerClasses, ColoursAndClassesMapBothWays) {
  for (MarkerClass k : kAllClasses) EXPECT_EQ(ClassOfColor(ClassColor(k)), k);
  EXPECT_EQ(ClassColor(MarkerClass::R), 0x0000FFu);
  EXPECT_EQ(ClassColor(MarkerClass::G), 0x008000u);
  EXPECT_EQ(ClassColor(MarkerClass::B), 0xFF0000u);
  EXPECT_EQ(ClassColor(MarkerClass::K), 0x000000u);
  // Only an exact colour maps back: 0x00FF00 is also a green, but not the 0x008000 of class G, so
  // it yields no class.
  EXPECT_EQ(ClassOfColor(0x00FF00), std::nullopt);
  EXPECT_EQ(ClassOfColor(kNoPixel), std::nullopt);
}

struct PlacementCase {
  const char* name;
  std::int32_t x, y, size;
  PictureRect picture;
  std::int32_t left, top;
};

// The point is clamped first and then half the size is taken off, so a square may stick out of the
// picture. For x = 265 in the scrolled picture, the right bound is -40 + 300 = 260, and 260 - 10
// gives left 250. Size -7 halves to -3, so 10 + 3 gives 13.
TEST_F(MarkerModelTest, PlacementClampsThePointIntoThePictureBothBoundsIncluded) {
  const PictureRect scrolled{-40, 0, 300, 200};
  const PictureRect origin{0, 0, 300, 200};
  const PlacementCase cases[] = {
      {"scrolled view, inside", -30, 15, 20, scrolled, -40, 5},
      {"size 21 halves like 20", -30, 15, 21, scrolled, -40, 5},
      {"left of the picture", -60, 15, 20, scrolled, -50, 5},
      {"exactly on the right bound", 260, 15, 20, scrolled, 250, 5},
      {"beyond the right bound", 265, 15, 20, scrolled, 250, 5},
      {"above and below", 10, -7, 20, origin, 0, -10},
      {"beyond the bottom", 10, 500, 20, origin, 0, 190},
      {"odd negative size halves toward zero", 10, 10, -7, origin, 13, 13},
      {"size 0", 10, 10, 0, origin, 10, 10},
  };
  for (const PlacementCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new model for each case keeps the marker in slot 1 and the count at 1.
    MarkerModel m;
    m.AddMarker(c.x, c.y, MarkerClass::G, c.size, c.picture);
    ASSERT_EQ(m.Count(), 1);
    EXPECT_EQ(m.At(1).left, c.left);
    EXPECT_EQ(m.At(1).top, c.top);
    EXPECT_EQ(m.At(1).width, c.size);
    EXPECT_EQ(m.At(1).height, c.size);
    EXPECT_EQ(m.At(1).color, ClassColor(MarkerClass::G));
  }
}

TEST_F(MarkerModelTest, AddWritesOnlyTheDisplayOfItsClassAfterCreatingTheElement) {
  Add(10, 10, MarkerClass::B);
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"create 1", "display B=1", "area"}));
  Add(20, 20, MarkerClass::B);
  EXPECT_EQ(recorder.displays, (std::vector<std::string>{"B=1", "B=2"}));
  EXPECT_EQ(model.Counter(MarkerClass::B), 2);
  EXPECT_EQ(model.Counter(MarkerClass::R), 0);
}

TEST_F(MarkerModelTest, RemoveShiftsLaterMarkersDownAndDestroysTheLastElement) {
  Add(10, 10, MarkerClass::R);
  Add(50, 50, MarkerClass::G);
  Add(90, 90, MarkerClass::R);
  recorder.Clear();
  model.RemoveMarker(1);
  ASSERT_EQ(model.Count(), 2);
  EXPECT_EQ(model.At(1).color, ClassColor(MarkerClass::G));
  EXPECT_EQ(model.At(1).left, 40);
  EXPECT_EQ(model.At(2).color, ClassColor(MarkerClass::R));
  EXPECT_EQ(model.At(2).left, 80);
  EXPECT_EQ(model.Counter(MarkerClass::R), 1);
  EXPECT_EQ(model.Counter(MarkerClass::G), 1);
  // Only the R display changes; the element that goes is the one of the last slot.
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"display R=1", "destroy 3", "area"}));
}

// The second model has no observer, so the recorded calls come from RemoveMarker alone; the two
// models are then compared by state.
TEST_F(MarkerModelTest, RemoveOfTheLastSlotEqualsRemoveLast) {
  MarkerModel other;
  for (MarkerModel* m : {&model, &other}) {
    m->AddMarker(10, 10, MarkerClass::K, 20, {0, 0, 300, 200});
    m->AddMarker(30, 30, MarkerClass::B, 20, {0, 0, 300, 200});
  }
  recorder.Clear();
  model.RemoveMarker(2);
  other.RemoveLastMarker();
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"display B=0", "destroy 2", "area"}));
  ASSERT_EQ(model.Count(), other.Count());
  EXPECT_EQ(model.At(1).left, other.At(1).left);
  EXPECT_EQ(model.Counter(MarkerClass::B), other.Counter(MarkerClass::B));
}

// On an empty model slot 1 is already past the end, and slot 0 is below the first; both must be
// ignored without any notification.
TEST_F(MarkerModelTest, OperationsAtTheLimitsChangeNothing) {
  model.RemoveLastMarker();
  model.RemoveMarker(1);
  model.RemoveMarker(0);
  EXPECT_TRUE(recorder.calls.empty());
  EXPECT_EQ(model.Count(), 0);
}

// Here the elements go before the displays are written, while removing a single marker writes the
// display first. Classes that had no markers get their display written too.
TEST_F(MarkerModelTest, ClearDestroysLastToFirstAndWritesAllFourDisplays) {
  Add(10, 10, MarkerClass::R);
  Add(10, 10, MarkerClass::K);
  recorder.Clear();
  model.ClearMarkers();
  EXPECT_EQ(recorder.calls,
            (std::vector<std::string>{"destroy 2", "destroy 1", "display R=0", "display G=0",
                                      "display B=0", "display K=0", "all"}));
  EXPECT_EQ(model.Count(), 0);
  for (MarkerClass k : kAllClasses) EXPECT_EQ(model.Counter(k), 0);

  recorder.Clear();
  model.ClearMarkers();  // an empty list still writes "0" into all four displays
  EXPECT_EQ(recorder.displays, (std::vector<std::string>{"R=0", "G=0", "B=0", "K=0"}));
}

TEST_F(MarkerModelTest, TheSixtyFiveThousandFiveHundredAndThirtySixthMarkerIsRefused) {
  // Cycling through the classes gives three of them 16384 markers and the last 16383, together
  // 65535.
  for (std::uint32_t i = 0; i < kMaxMarkers; ++i) {
    model.AddMarker(static_cast<std::int32_t>(i % 300), 10, kAllClasses[i % 4], 20,
                    {0, 0, 300, 200});
  }
  ASSERT_EQ(model.Count(), 65535);
  const auto r = model.Counter(MarkerClass::R);
  recorder.Clear();
  Add(5, 5, MarkerClass::R);
  EXPECT_EQ(model.Count(), 65535);
  EXPECT_EQ(model.Counter(MarkerClass::R), r);
  EXPECT_TRUE(recorder.calls.empty());
  // The 16-bit counters are promoted to int before adding, so the sum cannot wrap.
  EXPECT_EQ(model.Counter(MarkerClass::R) + model.Counter(MarkerClass::G) +
                model.Counter(MarkerClass::B) + model.Counter(MarkerClass::K),
            65535);
  // The first slot can still be removed, and then one more fits.
  model.RemoveMarker(1);
  Add(5, 5, MarkerClass::R);
  EXPECT_EQ(model.Count(), 65535);
}

TEST_F(MarkerModelTest, ResizingKeepsEveryCentreThroughAnySequenceOfSizes) {
  Add(0, 0);
  Add(137, 61);
  Add(300, 200);
  // A copy, so the resizes below cannot alter the positions compared against.
  std::vector<Marker> before(model.Markers().begin(), model.Markers().end());
  // Odd and negative sizes would expose a centre that drifts by rounding. For centre 137, size 21
  // gives left 127 and size -7 gives left 140; adding the truncated half (10 or -3) returns 137
  // each time. The sequence ends at the starting size, so the corners must match exactly.
  for (std::int32_t size : {100, 8, 21, 0, -7, 1, 20}) model.ResizeMarkers(size);
  for (SlotNumber i = 1; i <= model.Count(); ++i) {
    EXPECT_EQ(model.At(i).left, before[i - 1].left);
    EXPECT_EQ(model.At(i).top, before[i - 1].top);
    EXPECT_EQ(model.At(i).width, 20);
  }
  model.ResizeMarkers(100);
  EXPECT_EQ(model.At(2).left, 87);  // centre 137 less 50
  EXPECT_EQ(model.At(2).height, 100);
}

TEST_F(MarkerModelTest, MarkerAtFindsTheHighestSlotOverTheWholeSquare) {
  Add(100, 100);  // square 90..109
  Add(105, 105);  // square 95..114
  EXPECT_EQ(model.MarkerAt(100, 100), 2);
  EXPECT_EQ(model.MarkerAt(90, 90), 1);          // corner outside the circle still counts
  EXPECT_EQ(model.MarkerAt(109, 90), 1);         // right column included
  EXPECT_EQ(model.MarkerAt(115, 100), kNoSlot);  // one past the right edge
  EXPECT_EQ(model.MarkerAt(89, 95), kNoSlot);
  // The centre stays at (100, 100), but a square of no width contains no pixel, not even that one.
  model.ResizeMarkers(0);
  EXPECT_EQ(model.MarkerAt(100, 100), kNoSlot);  // size 0 is never hit
}

TEST_F(MarkerModelTest, MoveSetsThePositionWithoutClampingOrCounting) {
  Add(10, 10, MarkerClass::G);
  recorder.Clear();
  // Takes the corner, not the centre as adding does, and both values lie outside the picture the
  // marker was added with.
  model.MoveMarker(1, -500, 1000);
  EXPECT_EQ(model.At(1).left, -500);
  EXPECT_EQ(model.At(1).top, 1000);
  EXPECT_TRUE(recorder.displays.empty());
}

TEST_F(MarkerModelTest, ExtremeCoordinatesAndSizesDoNotOverflow) {
  const std::int32_t big = std::numeric_limits<std::int32_t>::max();
  MarkerModel m;
  m.AddMarker(big, big, MarkerClass::R, big, {0, 0, big, big});
  EXPECT_EQ(m.At(1).left, big - big / 2);
  m.ResizeMarkers(std::numeric_limits<std::int32_t>::min());
  m.ResizeMarkers(big);
  EXPECT_EQ(m.At(1).left, big - big / 2);
  // The right edge is 1073741824 + 2147483647, more than 32 bits can hold signed, so a hit here
  // needs a comparison that does not wrap.
  EXPECT_EQ(m.MarkerAt(big, big), 1);
}

}  // namespace
}  // namespace tallyspot
