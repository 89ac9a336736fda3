/*
 * Puts Qt widgets inside the library's own controls. Each constructor creates a widget and
 * attaches it to the control's window, and each destructor hands it to ReleaseInnerWidget. Values
 * and positions are kept in the Qt widget and read back from it, while the limits of the spin edit
 * and the progress bar are also kept as the caller set them. Dates pass through a pair of
 * converters between TDateTime and QDate. The track bar alone reports changes, by one path for the
 * user and another for code.
 */
#include "platform/ui/comctrls.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QDateEdit>
#include <QLocale>
#include <QProgressBar>
#include <QProxyStyle>
#include <QSlider>
#include <QSpinBox>
#include <QStyleOptionSlider>
#include <algorithm>
#include <climits>
#include <cmath>

#include "platform/rtl/dateutils.h"
#include "platform/ui/innerwidget.h"

namespace {
// Day 0 of TDateTime, 30 December 1899, as a Julian day.
constexpr qint64 kDay0 = 2415019;

// The floor drops the time of day: 2.75 becomes Julian day 2415021, 1 January 1900.
QDate QDateOf(TDateTime D)
{
  return QDate::fromJulianDay(kDay0 + static_cast<qint64>(std::floor(D)));
}

TDateTime DateTimeOf(const QDate& D)
{
  return static_cast<TDateTime>(D.toJulianDay() - kDay0);
}

// The desktop style with a thumb of a given length across the track and half as long along it.
class TThumbStyle : public QProxyStyle
{
public:
  // Naming the desktop style makes the proxy create its own copy as base; given the application's
  // style object, it would take ownership of it.
  explicit TThumbStyle(int Length) : QProxyStyle(QApplication::style()->name()), FLength(Length) {}
  int Length() const { return FLength; }
  int pixelMetric(PixelMetric Metric, const QStyleOption* Option, const QWidget* Widget) const override
  {
    switch (Metric) {
    case PM_SliderThickness:
    case PM_SliderControlThickness:
      return FLength;
    case PM_SliderLength:
      // Integer division: a length of 20 gives 11 along the track, and the added 1 keeps a length
      // of 1 from giving 0.
      return FLength / 2 + 1;
    default:
      return QProxyStyle::pixelMetric(Metric, Option, Widget);
    }
  }

private:
  int FLength;
};
} // namespace

// ---- TTrackBar --------------------------------------------------------------------------------

TTrackBar::TTrackBar(TComponent* AOwner)
    : TWinControl(AOwner), FSlider(std::make_unique<QSlider>(Qt::Horizontal))
{
  FSlider->setRange(0, 10);
  FSlider->setTickPosition(QSlider::TicksBelow);
  FSlider->setTickInterval(1);
  FSlider->setPageStep(2);
  AttachInnerWidget(this, FSlider.get());
  // Changes made by code do not arrive here, because ChangeKeeping blocks the slider's signals, so
  // one change does not run OnChange twice.
  QObject::connect(FSlider.get(), &QSlider::valueChanged, [this](int) {
    if (OnChange) GuardUserEvent([this] { OnChange(this); });
  });
}

// Member order normally destroys the slider before its style. Inside an event the slider may
// outlive this object, so the style becomes its Qt child first, while FSlider still holds it.
TTrackBar::~TTrackBar()
{
  // A slider left to go after the event keeps its style until then.
  if (FThumbStyle && FSlider && TControlEventScope::Inside() && FSlider->parent() != nullptr)
    FThumbStyle.release()->setParent(FSlider.get());
  ReleaseInnerWidget(FSlider);
}

// Applies a change with Qt's signals held, then runs OnChange here when the position moved, so
// an exception of the handler reaches the caller.
template <class F> void TTrackBar::ChangeKeeping(F&& Apply)
{
  // With range 0..10 and position 8, SetMax(5) moves the slider to 5; 8 differs from 5, so
  // OnChange runs once, after the signal block has ended.
  int before = FSlider->value();
  {
    TSignalBlock block(FSlider.get());
    Apply();
  }
  if (FSlider->value() != before && OnChange) OnChange(this);
}

int TTrackBar::Min() const
{
  return FSlider->minimum();
}

int TTrackBar::Max() const
{
  return FSlider->maximum();
}

void TTrackBar::SetMin(int Value)
{
  ChangeKeeping([&] { FSlider->setMinimum(Value); });
}

void TTrackBar::SetMax(int Value)
{
  ChangeKeeping([&] { FSlider->setMaximum(Value); });
}

int TTrackBar::Position() const
{
  return FSlider->value();
}

void TTrackBar::SetPosition(int Value)
{
  ChangeKeeping([&] { FSlider->setValue(Value); });
}

int TTrackBar::Frequency() const
{
  return FSlider->tickInterval();
}

void TTrackBar::SetFrequency(int Value)
{
  FSlider->setTickInterval(Value);
}

int TTrackBar::ThumbLength() const
{
  if (auto* s = dynamic_cast<TThumbStyle*>(FThumbStyle.get())) return s->Length();
  // Without a style of its own, the desktop style is asked for the handle's rectangle. The option
  // is filled by hand because QSlider's initStyleOption is protected.
  QStyleOptionSlider o;
  o.initFrom(FSlider.get());
  o.orientation = FSlider->orientation();
  o.minimum = FSlider->minimum();
  o.maximum = FSlider->maximum();
  o.sliderPosition = FSlider->sliderPosition();
  o.tickPosition = FSlider->tickPosition();
  o.subControls = QStyle::SC_SliderHandle;
  const QRect r =
      FSlider->style()->subControlRect(QStyle::CC_Slider, &o, QStyle::SC_SliderHandle, FSlider.get());
  return o.orientation == Qt::Horizontal ? r.height() : r.width();
}

void TTrackBar::SetThumbLength(int Value)
{
  Value = std::clamp(Value, 1, 1024);
  // The test for FThumbStyle matters: a first call installs the style even when the desktop's
  // thumb already has this length.
  if (FThumbStyle && ThumbLength() == Value) return;
  auto style = std::make_unique<TThumbStyle>(Value);
  // setStyle does not take ownership, so the slider must switch to the new style before the
  // assignment below frees the old one.
  FSlider->setStyle(style.get());
  FThumbStyle = std::move(style);
  FSlider->update();
}

int TTrackBar::PageSize() const
{
  return FSlider->pageStep();
}

void TTrackBar::SetPageSize(int Value)
{
  FSlider->setPageStep(Value);
}

// ---- TCSpinEdit -------------------------------------------------------------------------------

TCSpinEdit::TCSpinEdit(TComponent* AOwner) : TWinControl(AOwner), FSpin(std::make_unique<QSpinBox>())
{
  // Both limits start at 0, which means no limit; this replaces QSpinBox's default range of 0..99.
  ApplyRange();
  AttachInnerWidget(this, FSpin.get());
}

TCSpinEdit::~TCSpinEdit()
{
  ReleaseInnerWidget(FSpin);
}

void TCSpinEdit::ApplyRange()
{
  // Each limit takes effect at once and may move the value. From 0 and 0, SetMinValue(5) allows
  // only 5 until SetMaxValue(10) opens 5..10, so set the value after both limits.
  if (FMinValue == FMaxValue)
    FSpin->setRange(INT_MIN, INT_MAX);
  else
    FSpin->setRange(FMinValue, FMaxValue);
}

void TCSpinEdit::SetMinValue(int Value)
{
  FMinValue = Value;
  ApplyRange();
}

void TCSpinEdit::SetMaxValue(int Value)
{
  FMaxValue = Value;
  ApplyRange();
}

int TCSpinEdit::Value() const
{
  return FSpin->value();
}

void TCSpinEdit::SetValue(int Value)
{
  FSpin->setValue(Value);
}

// ---- TDateTimePicker --------------------------------------------------------------------------

namespace {
// "dd/mm/yyyy" with the locale's separator, as FormatDateTime writes it, in the toolkit's terms.
QString QtDateFormat(const std::string& Short)
{
  // Formatting a lone "/" yields the locale's separator.
  const std::string sep = FormatDateTime("/", 0);
  QString q;
  for (size_t i = 0; i < Short.size();) {
    const char c = Short[i];
    size_t n = 1;
    while (i + n < Short.size() && Short[i + n] == c)
      ++n;
    // Month fields turn upper-case because Qt reads "mm" as minutes. Other characters are quoted
    // so that Qt shows them literally: with "." as separator, "dd/mm/yyyy" becomes dd'.'MM'.'yyyy.
    if (c == 'd')
      q += n >= 2 ? "dd" : "d";
    else if (c == 'm')
      q += n >= 2 ? "MM" : "M";
    else if (c == 'y')
      q += n >= 3 ? "yyyy" : "yy";
    else if (c == '/')
      q += "'" + QString::fromStdString(sep) + "'";
    else
      q += "'" + QString(QChar(c)) + "'";
    i += n;
  }
  return q;
}
} // namespace

TDateTimePicker::TDateTimePicker(TComponent* AOwner)
    : TWinControl(AOwner), FEdit(std::make_unique<QDateEdit>())
{
  FEdit->setCalendarPopup(true);
  // The runtime's short date form, in which the date is stored and read back: the toolkit's
  // own form for the C locale spelt the month in English.
  FEdit->setDisplayFormat(QtDateFormat(ShortDateFormat()));
  FEdit->setDate(QDate::currentDate());
  AttachInnerWidget(this, FEdit.get());
}

TDateTimePicker::~TDateTimePicker()
{
  ReleaseInnerWidget(FEdit);
}

TDateTime TDateTimePicker::Date() const
{
  return DateTimeOf(FEdit->date());
}

void TDateTimePicker::SetDate(TDateTime Value)
{
  FEdit->setDate(QDateOf(Value));
}

void TDateTimePicker::SetDateFormat(const std::string& Format)
{
  FEdit->setDisplayFormat(QtDateFormat(Format));
}

// ---- TMonthCalendar ---------------------------------------------------------------------------

TMonthCalendar::TMonthCalendar(TComponent* AOwner)
    : TWinControl(AOwner), FCalendar(std::make_unique<QCalendarWidget>())
{
  AttachInnerWidget(this, FCalendar.get());
}

TMonthCalendar::~TMonthCalendar()
{
  ReleaseInnerWidget(FCalendar);
}

void TMonthCalendar::SetLanguage(const std::string& Locale)
{
  // A name Qt does not recognise gives the C locale, with English names.
  FCalendar->setLocale(Locale.empty() ? QLocale() : QLocale(QString::fromStdString(Locale)));
}

TDateTime TMonthCalendar::Date() const
{
  return DateTimeOf(FCalendar->selectedDate());
}

void TMonthCalendar::SetDate(TDateTime Value)
{
  FCalendar->setSelectedDate(QDateOf(Value));
}

TSize TMonthCalendar::PreferredSize() const
{
  const QSize s = FCalendar->sizeHint().expandedTo(FCalendar->minimumSizeHint());
  return {s.width(), s.height()};
}

// ---- TProgressBar -----------------------------------------------------------------------------

TProgressBar::TProgressBar(TComponent* AOwner) : TWinControl(AOwner), FBar(std::make_unique<QProgressBar>())
{
  FBar->setRange(0, 100);
  // A new QProgressBar holds -1, so this makes Position start at 0.
  FBar->setValue(0);
  FBar->setTextVisible(false);
  AttachInnerWidget(this, FBar.get());
}

TProgressBar::~TProgressBar()
{
  ReleaseInnerWidget(FBar);
}

void TProgressBar::SetMin(int Value)
{
  FMin = Value;
  // Ordering the limits lets them be set one at a time: from 0..100, SetMin(200) gives 100..200,
  // then SetMax(300) gives 200..300.
  FBar->setRange(std::min(FMin, FMax), std::max(FMin, FMax));
}

void TProgressBar::SetMax(int Value)
{
  FMax = Value;
  FBar->setRange(std::min(FMin, FMax), std::max(FMin, FMax));
}

int TProgressBar::Position() const
{
  return FBar->value();
}

void TProgressBar::SetPosition(int Value)
{
  // QProgressBar ignores a value outside its range; clamping makes 130 on 0..100 fill the bar
  // instead.
  FBar->setValue(std::clamp(Value, FBar->minimum(), FBar->maximum()));
}
