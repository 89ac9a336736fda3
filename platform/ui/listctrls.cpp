/*
 * Backs a list box with a Qt list widget that mirrors the texts in FItems. Edits to FItems arrive
 * through ItemsChanged, which updates the rows to match. User changes come back as Qt signals and
 * run the control's events under GuardUserEvent, while program changes block the widget's signals
 * first, so they raise no event.
 */
#include "platform/ui/listctrls.h"

#include <QListWidget>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/sysutils.h"
#include "platform/ui/innerwidget.h"

namespace {
QListWidgetItem* NewItem(const std::string& Text, bool Checkable)
{
  auto* item = new QListWidgetItem(QString::fromStdString(Text));
  if (Checkable) {
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    // Qt draws a check box only once a state is set; doing it before the item joins a list emits
    // no itemChanged.
    item->setCheckState(Qt::Unchecked);
  }
  return item;
}

void CheckIndex(int Index, int Count)
{
  if (Index < 0 || Index >= Count) throw EListError(FormatMsg("List index out of bounds (%d)", Index));
}
} // namespace

// ---- TListBox ---------------------------------------------------------------------------------

TListBox::TListBox(TComponent* AOwner) : TListBox(AOwner, false) {}

TListBox::TListBox(TComponent* AOwner, bool Checkable)
    : TWinControl(AOwner), FList(std::make_unique<QListWidget>()), FItems([this](int i) { ItemsChanged(i); }),
      FCheckable(Checkable)
{
  FList->setSelectionMode(QAbstractItemView::SingleSelection);
  FList->setUniformItemSizes(true);
  SetBounds(0, 0, 121, 97);
  AttachInnerWidget(this, FList.get());
  // A click on an item (its text or its mark) is the user's; keyboard moves choose as well.
  QObject::connect(FList.get(), &QListWidget::currentRowChanged,
                   [this](int) { GuardUserEvent([this] { Click(); }); });
  if (Checkable)
    QObject::connect(FList.get(), &QListWidget::itemChanged, [this](QListWidgetItem* item) {
      GuardUserEvent([this, item] {
        // The cast holds because only TCheckListBox's constructor passes Checkable as true.
        auto* self = static_cast<TCheckListBox*>(this);
        {
          // Choosing the toggled row would otherwise emit currentRowChanged and run Click an extra
          // time, before OnClickCheck.
          TSignalBlock block(FList.get());
          FList->setCurrentItem(item);
        }
        if (self->OnClickCheck) self->OnClickCheck(this);
        Click();
      });
    });
}

TListBox::~TListBox()
{
  ReleaseInnerWidget(FList);
}

int TListBox::ItemIndex() const
{
  return FList->currentRow();
}

void TListBox::SetItemIndex(int Value)
{
  TSignalBlock block(FList.get());
  // With 3 items, 0 to 2 choose a row, while -1 or 3 leaves none chosen.
  if (Value < 0 || Value >= FItems.Count()) {
    FList->setCurrentRow(-1);
    FList->clearSelection();
  } else {
    FList->setCurrentRow(Value);
  }
}

void TListBox::SetBorderStyle(TBorderStyle Value)
{
  FList->setFrameShape(Value == bsNone ? QFrame::NoFrame : QFrame::StyledPanel);
}

// An Index of 0 or more means one text changed; a negative one means the row count may differ.
void TListBox::ItemsChanged(int Index)
{
  TSignalBlock block(FList.get());
  if (Index >= 0) {
    FList->item(Index)->setText(QString::fromStdString(FItems.Strings(Index)));
    return;
  }
  // Going from 5 rows to 3 texts rebuilds all rows, losing marks and the chosen row; going from 3
  // to 5 only appends rows 3 and 4, keeping existing marks.
  if (FList->count() > FItems.Count()) FList->clear();
  for (int i = FList->count(); i < FItems.Count(); ++i)
    FList->addItem(NewItem(FItems.Strings(i), FCheckable));
}

// ---- TCheckListBox ----------------------------------------------------------------------------

TCheckListBox::TCheckListBox(TComponent* AOwner) : TListBox(AOwner, true) {}

bool TCheckListBox::Checked(int Index) const
{
  // QListWidget::item returns null for a missing row, so the index must be checked before the
  // dereference.
  CheckIndex(Index, FList->count());
  return FList->item(Index)->checkState() == Qt::Checked;
}

void TCheckListBox::SetChecked(int Index, bool Value)
{
  CheckIndex(Index, FList->count());
  TSignalBlock block(FList.get());
  FList->item(Index)->setCheckState(Value ? Qt::Checked : Qt::Unchecked);
}
