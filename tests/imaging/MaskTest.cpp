#include "imaging/Mask.h"

#include <algorithm>

#include "imaging/BurnMarkers.h"

#include <gtest/gtest.h>

namespace tallyspot {
namespace {

constexpr Pixel kGray = MakePixel(90, 90, 90);
constexpr Pixel kRed = MakePixel(255, 0, 0);

TEST(OverlayMask, OnlyExactWhiteIsTransparent) {
  RasterImage picture(4, 1, 24, kGray);
  picture.important_colors = 7;
  RasterImage mask(4, 1, 32, kWhite);
  mask.Set(1, 0, MakePixel(254, 255, 255));
  mask.Set(2, 0, kRed);
  mask.Set(3, 0, kBlack);

  OverlayMask(picture, mask);

  EXPECT_EQ(picture.At(0, 0), kGray);
  EXPECT_EQ(picture.At(1, 0), MakePixel(254, 255, 255));
  EXPECT_EQ(picture.At(2, 0), kRed);
  EXPECT_EQ(picture.At(3, 0), kBlack);
  EXPECT_EQ(picture.important_colors, 0u);
  EXPECT_EQ(picture.Depth(), 24);
}

TEST(OverlayMask, ClipsAtBothRastersEdges) {
  struct Case {
    std::int32_t mask_w, mask_h;
  };
  for (const Case c : {Case{2, 2}, Case{6, 5}, Case{6, 1}, Case{1, 5}}) {
    SCOPED_TRACE(testing::Message() << c.mask_w << "x" << c.mask_h);
    RasterImage picture(4, 3, 24, kGray);
    OverlayMask(picture, RasterImage(c.mask_w, c.mask_h, 32, kRed));
    for (std::int32_t y = 0; y < 3; ++y) {
      for (std::int32_t x = 0; x < 4; ++x) {
        const bool covered = x < c.mask_w && y < c.mask_h;
        EXPECT_EQ(picture.At(x, y), covered ? kRed : kGray) << x << "," << y;
      }
    }
  }
}

TEST(OverlayMask, EmptyMaskOrPictureChangesNoPixel) {
  RasterImage picture(3, 3, 24, kGray);
  OverlayMask(picture, RasterImage());
  EXPECT_EQ(picture.At(2, 2), kGray);

  RasterImage empty;
  OverlayMask(empty, RasterImage(3, 3, 32, kRed));
  EXPECT_TRUE(empty.Empty());
}

TEST(OverlayMask, RowRangesCoverExactlyTheirRows) {
  // A long overlay is done band by band; each band must touch its rows and no other, whatever
  // the band's bounds, and the picture's colour count goes even for a band of no rows.
  struct Case {
    std::int32_t first, count;
    std::int32_t covered_first, covered_end;
  };
  for (const Case c : {Case{0, 2, 0, 2}, Case{2, 10, 2, 4}, Case{3, 1, 3, 4}, Case{4, 5, 4, 4},
                       Case{-2, 3, 0, 1}, Case{1, 0, 1, 1}}) {
    SCOPED_TRACE(testing::Message() << c.first << "+" << c.count);
    RasterImage picture(2, 5, 24, kGray);
    picture.important_colors = 3;
    OverlayMask(picture, RasterImage(2, 4, 32, kRed), c.first, c.count);
    for (std::int32_t y = 0; y < 5; ++y) {
      const bool covered = y >= c.covered_first && y < c.covered_end;
      EXPECT_EQ(picture.At(1, y), covered ? kRed : kGray) << y;
    }
    EXPECT_EQ(picture.important_colors, 0u);
  }
}

TEST(OverlayMask, TwoMasksAddUp) {
  RasterImage picture(2, 1, 24, kGray);
  RasterImage first(2, 1, 32, kWhite);
  first.Set(0, 0, kRed);
  RasterImage second(2, 1, 32, kWhite);
  second.Set(1, 0, kBlack);
  OverlayMask(picture, first);
  OverlayMask(picture, second);
  EXPECT_EQ(picture.At(0, 0), kRed);
  EXPECT_EQ(picture.At(1, 0), kBlack);
}

TEST(MaskBitmap, DepthFollowsTheDisplay) {
  struct Case {
    int display_depth, mask_depth;
  };
  for (const Case c : {Case{32, 32}, Case{24, 32}, Case{16, 16}, Case{15, 16}, Case{8, 24}}) {
    EXPECT_EQ(MakeMaskBitmap(3, 2, c.display_depth, {}, 0, 0).Depth(), c.mask_depth)
        << c.display_depth;
  }
}

// A count saved as a mask and laid over the picture gives exactly the pixels that burning the
// same count into the picture gives, also with the view scrolled and markers past the edges.
TEST(MaskBitmap, OverlayOfACountEqualsItsBurnIn) {
  std::vector<Marker> markers;
  for (const MarkerClass k : kAllClasses) {
    const auto i = static_cast<std::int32_t>(k);
    markers.push_back({-40 + 30 * i, -10 + 25 * i, 20, 20, ClassColor(k)});
  }
  markers.push_back({-60, 50, 20, 20, ClassColor(MarkerClass::G)});  // cut at the left edge
  markers.push_back({60, 70, 20, 20, ClassColor(MarkerClass::B)});   // cut at the bottom right
  const std::int32_t picture_left = -50;
  const std::int32_t picture_top = -15;
  RasterImage picture(120, 90, 24, MakePixel(200, 180, 40));
  for (std::int32_t y = 0; y < picture.Height(); ++y) {
    for (std::int32_t x = 0; x < picture.Width(); ++x) {
      picture.Set(x, y, MakePixel(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 99));
    }
  }

  RasterImage burnt = picture;
  BurnMarkers(burnt, markers, picture_left, picture_top);
  const RasterImage mask = MakeMaskBitmap(120, 90, 32, markers, picture_left, picture_top);
  RasterImage overlaid = picture;
  OverlayMask(overlaid, mask);

  EXPECT_TRUE(std::equal(burnt.Data(), burnt.Data() + 120 * 90, overlaid.Data()));
  EXPECT_EQ(burnt.At(0, 75), PixelOfColor(ClassColor(MarkerClass::G)));  // the cut marker shows

  // Only white and the figure's colours occur in a mask.
  for (std::int32_t y = 0; y < mask.Height(); ++y) {
    for (std::int32_t x = 0; x < mask.Width(); ++x) {
      const ColorValue c = ColorOfPixel(mask.At(x, y));
      EXPECT_TRUE(c == 0xFFFFFF || ClassOfColor(c).has_value()) << x << "," << y;
    }
  }
}

TEST(MaskBitmap, NoMarkersGiveAllWhite) {
  const RasterImage mask = MakeMaskBitmap(625, 385, 32, {}, 0, 0);
  EXPECT_EQ(std::count(mask.Data(), mask.Data() + 625 * 385, kWhite), 625 * 385);
}

}  // namespace
}  // namespace tallyspot
