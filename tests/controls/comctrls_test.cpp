/*
 * Drives the track bar, spin edit, date picker and month calendar through their own setters and
 * through keys sent to the Qt widget inside, then compares what the control reports with what that
 * widget holds. The tests look at three things: how values outside a range are cut to it, which
 * changes run OnChange, and what a conversion keeps. A fresh TestHost supplies the window, so
 * state does not pass between tests.
 */
#include <gtest/gtest.h>

#include <QCalendarWidget>
#include <QDateEdit>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionSlider>
#include <climits>
#include <stdexcept>

#include "helpers.h"
#include "platform/ui/comctrls.h"

TEST(ComCtrls, TrackBarPositionStaysInRangeAndEveryMoveRunsOnChange)
{
  TestHost h;
  auto* t = new TTrackBar(&h.Host);
  t->SetParent(&h.Host);
  t->SetBounds(0, 0, 200, 30);
  QSlider* q = Inner<QSlider>(t);
  std::vector<int> seen;
  t->OnChange = [&](TObject* s) {
    EXPECT_EQ(s, t);
    seen.push_back(t->Position());
  };

  // The maximum is raised before the position, because a position is cut to the range in force
  // when it is set, as 300 becomes 255 below.
  t->SetMax(255);
  t->SetPosition(255);
  t->SetPosition(255);
  t->SetFrequency(10);
  EXPECT_EQ(q->maximum(), 255);
  EXPECT_EQ(q->value(), 255);
  EXPECT_EQ(q->tickInterval(), 10);
  t->SetPosition(300); // already at the top: no move
  // -5 is cut to 0, a real move from 255, so it is the second and last event; the repeated 255 and
  // the 300 added none.
  t->SetPosition(-5);
  EXPECT_EQ(t->Position(), 0);
  EXPECT_EQ(seen, (std::vector<int>{255, 0}));

  // A range that leaves the position outside moves it, with the event.
  seen.clear();
  // The position is 0 here, so a minimum of 60 pushes it to 60 and runs OnChange once. A maximum
  // of 200 still holds 60 and adds nothing.
  t->SetMin(60);
  t->SetMax(200);
  t->SetPageSize(10);
  EXPECT_EQ(t->Min(), 60);
  EXPECT_EQ(t->Max(), 200);
  EXPECT_EQ(t->PageSize(), 10);
  EXPECT_EQ(seen, std::vector<int>{60});

  // The user's keys: one step right, then a page.
  seen.clear();
  UserKey(q, Qt::Key_Right);
  UserKey(q, Qt::Key_PageUp);
  EXPECT_EQ(seen, (std::vector<int>{61, 71}));
}

TEST(ComCtrls, TrackBarThumbLengthIsTheHandlesSizeAcrossTheTrack)
{
  TestHost h;
  auto* t = new TTrackBar(&h.Host);
  t->SetParent(&h.Host);
  t->SetBounds(0, 0, 200, 30);
  t->SetMax(100);
  t->SetPosition(40);
  QSlider* q = Inner<QSlider>(t);
  // Asks the style for the handle's rectangle from the slider's present state, so a call after
  // SetThumbLength sees the new size. On a horizontal slider the height is the size across the
  // track.
  auto handle = [&] {
    QStyleOptionSlider o;
    o.initFrom(q);
    o.orientation = Qt::Horizontal;
    o.maximum = q->maximum();
    o.sliderPosition = q->sliderPosition();
    o.tickPosition = q->tickPosition();
    return q->style()->subControlRect(QStyle::CC_Slider, &o, QStyle::SC_SliderHandle, q);
  };
  EXPECT_EQ(t->ThumbLength(), handle().height()); // the style's own until set

  t->SetThumbLength(10);
  EXPECT_EQ(t->ThumbLength(), 10);
  EXPECT_EQ(handle().height(), 10);
  EXPECT_EQ(handle().width(), 6);
  EXPECT_EQ(t->Position(), 40);
  // Absurd lengths are kept within bounds.
  for (auto [asked, kept] : {std::pair{0, 1}, {INT_MIN, 1}, {INT_MAX, 1024}, {24, 24}}) {
    t->SetThumbLength(asked);
    EXPECT_EQ(t->ThumbLength(), kept) << asked;
  }
}

TEST(ComCtrls, TrackBarHandlerExceptionFromCodeReachesTheCaller)
{
  TestHost h;
  auto* t = new TTrackBar(&h.Host);
  t->OnChange = [](TObject*) { throw std::runtime_error("zoom failed"); };
  EXPECT_THROW(t->SetPosition(5), std::runtime_error);
  // The position is stored before the handler runs, so it stays 5 although the call throws.
  EXPECT_EQ(t->Position(), 5);
}

TEST(ComCtrls, SpinEditKeepsItsValueWithinItsLimits)
{
  TestHost h;
  auto* s = new TCSpinEdit(&h.Host);
  s->SetParent(&h.Host);
  s->SetBounds(0, 0, 60, 22);
  // Equal limits mean none.
  s->SetValue(-1000000);
  EXPECT_EQ(s->Value(), -1000000);
  s->SetMinValue(1);
  s->SetMaxValue(100);
  // New limits also pull in a value set earlier: -1000000 becomes 1 once the range is 1 to 100.
  EXPECT_EQ(s->Value(), 1);
  s->SetValue(100);
  EXPECT_EQ(Inner<QSpinBox>(s)->value(), 100);
  s->SetValue(101);
  EXPECT_EQ(s->Value(), 100);
  s->SetValue(41);
  UserKey(Inner<QSpinBox>(s), Qt::Key_Up);
  EXPECT_EQ(s->Value(), 42);
  EXPECT_EQ(s->MinValue(), 1);
  EXPECT_EQ(s->MaxValue(), 100);
}

TEST(ComCtrls, DatePickerAndMonthCalendarHoldWholeDays)
{
  // Back is Value without its time of day: 45000.75 reads back as 45000. Day 0 is 30 December
  // 1899, so day 2 is 1 January 1900.
  struct Case
  {
    double Value;
    QDate Shown;
    double Back;
  } cases[] = {
      {0.0, QDate(1899, 12, 30), 0.0},
      {2.0, QDate(1900, 1, 1), 2.0},
      {45000.75, QDate(2023, 3, 15), 45000.0},
      {45351.0, QDate(2024, 2, 29), 45351.0},
  };
  TestHost h;
  auto* p = new TDateTimePicker(&h.Host);
  p->SetParent(&h.Host);
  auto* m = new TMonthCalendar(&h.Host);
  m->SetParent(&h.Host);
  for (const Case& c : cases) {
    p->SetDate(c.Value);
    m->SetDate(c.Value);
    EXPECT_EQ(Inner<QDateEdit>(p)->date(), c.Shown) << c.Value;
    EXPECT_EQ(Inner<QCalendarWidget>(m)->selectedDate(), c.Shown) << c.Value;
    EXPECT_EQ(p->Date(), c.Back);
    EXPECT_EQ(m->Date(), c.Back);
  }
  // A new picker shows today.
  auto* fresh = new TDateTimePicker(&h.Host);
  EXPECT_EQ(Inner<QDateEdit>(fresh)->date(), QDate::currentDate());

  p->SetDate(45000);
  UserKey(Inner<QDateEdit>(p), Qt::Key_Up);
  EXPECT_NE(p->Date(), 45000.0) << "the user changes the date with the keys";
}
