#include "platform/ui/filedialoghost.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QIcon>
#include <QIdentityProxyModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QMimeType>
#include <QMutex>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStandardPaths>
#include <QTimer>
#include <QToolButton>
#include <QTranslator>
#include <QTreeView>
#include <QVBoxLayout>
#include <QXmlStreamReader>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <sys/stat.h>

#include "platform/ui/application.h"
#include "platform/ui/controls.h"
#include "platform/ui/toolkitwords.h"

std::function<void(TFileDialogHost&)> FileDialogHostHook;

namespace {

QString Q(const std::string& S)
{
  return QString::fromStdString(S);
}

// Qt does not carry exceptions through its event loop: each handler's goes to the
// application's handler, and the dialog stays open.
template <class F> void Guard(F&& Fn)
{
  try {
    Fn();
  } catch (const std::exception& e) {
    if (Application != nullptr) {
      Application->HandleException(e);
    } else {
      std::fprintf(stderr, "%s\n", e.what());
    }
  } catch (...) {
    const std::runtime_error e("An unknown error occurred in the file dialog");
    if (Application != nullptr) {
      Application->HandleException(e);
    } else {
      std::fprintf(stderr, "%s\n", e.what());
    }
  }
}

// The buttons' 16 x 16 pictures: a magnifier (the large preview) and a play triangle.
QIcon PreviewIcon()
{
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0, 0, 128), 2));
  p.drawEllipse(QRectF(2, 2, 8, 8));
  p.drawLine(QPointF(9.5, 9.5), QPointF(14, 14));
  return QIcon(pm);
}

QIcon PlayIcon()
{
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 128, 0));
  QPainterPath path;
  path.moveTo(4, 2);
  path.lineTo(13, 8);
  path.lineTo(4, 14);
  path.closeSubpath();
  p.drawPath(path);
  return QIcon(pm);
}

// Qt's own texts in the dialog's language. The dialog asks its own translator for them and
// writes them into its widgets itself: a translator installed in the application would reach
// every window of the program (each one re-texts itself when the application's translators
// change, and the layout direction follows the last one installed).
class TDialogWords
{
public:
  explicit TDialogWords(const std::string& Locale) : FTranslator(MakeToolkitTranslator(Locale)) {}
  bool Own() const { return FTranslator != nullptr; }
  QString operator()(const char* Context, const char* Source, const char* Disambiguation = nullptr) const
  {
    if (FTranslator) {
      return FTranslator->translate(Context, Source, Disambiguation, -1);
    }
    return QCoreApplication::translate(Context, Source, Disambiguation);
  }

private:
  std::unique_ptr<QTranslator> FTranslator;
};

struct TQtText
{
  const char* Context;
  const char* Source;
  const char* Disambiguation = nullptr;
};

// The texts Qt writes into its file dialog's widgets, actions and places list.
constexpr TQtText kFileDialogTexts[] = {
    {"QFileDialog", "Look in:"},
    {"QFileDialog", "Back"},
    {"QFileDialog", "Go back"},
    {"QFileDialog", "Forward"},
    {"QFileDialog", "Go forward"},
    {"QFileDialog", "Parent Directory"},
    {"QFileDialog", "Go to the parent directory"},
    {"QFileDialog", "Create New Folder"},
    {"QFileDialog", "Create a New Folder"},
    {"QFileDialog", "List View"},
    {"QFileDialog", "Change to list view mode"},
    {"QFileDialog", "Detail View"},
    {"QFileDialog", "Change to detail view mode"},
    {"QFileDialog", "Sidebar"},
    {"QFileDialog", "List of places and bookmarks"},
    {"QFileDialog", "Files"},
    {"QFileDialog", "File &name:"},
    {"QFileDialog", "Files of type:"},
    {"QFileDialog", "Directory:"},
    {"QFileDialog", "&Open"},
    {"QFileDialog", "&Save"},
    {"QFileDialog", "&Choose"},
    {"QFileDialog", "&Rename"},
    {"QFileDialog", "&Delete"},
    {"QFileDialog", "Show &hidden files"},
    {"QFileDialog", "&New Folder"},
    {"QFileDialog", "Recent Places"},
    {"QPlatformTheme", "Cancel"},
    {"QPlatformTheme", "Open"},
    {"QPlatformTheme", "Save"},
    {"QPlatformTheme", "Help"},
    {"QFileSystemModel", "Computer"},
    {"QFileSystemModel", "My Computer"},
};

// The file list's column titles, by column.
constexpr TQtText kColumnTitles[] = {
    {"QFileSystemModel", "Name"},
    {"QFileSystemModel", "Size"},
    {"QFileSystemModel", "Type", "All other platforms"},
    {"QFileSystemModel", "Date Modified"},
};

// The name box's edit menu, by the actions' names.
struct TEditAction
{
  const char* Name;
  const char* Source;
};
constexpr TEditAction kEditActions[] = {
    {"edit-undo", "&Undo"},   {"edit-redo", "&Redo"},    {"edit-cut", "Cu&t"},         {"edit-copy", "&Copy"},
    {"edit-paste", "&Paste"}, {"edit-delete", "Delete"}, {"select-all", "Select All"},
};

// Text as the dialog's language has it, when it is one of Qt's texts in the program's language;
// otherwise null (the text is somebody's own).
QString DialogWord(const TDialogWords& Words, const QString& Text)
{
  if (Text.isEmpty()) {
    return {};
  }
  for (const TQtText& t : kFileDialogTexts) {
    if (QCoreApplication::translate(t.Context, t.Source, t.Disambiguation) == Text) {
      return Words(t.Context, t.Source, t.Disambiguation);
    }
  }
  // The detail view's header menu: "Show " and a column title.
  const QString show = QCoreApplication::translate("QFileDialog", "Show ");
  if (Text.startsWith(show)) {
    for (const TQtText& t : kColumnTitles) {
      if (Text.mid(show.size()) == QCoreApplication::translate(t.Context, t.Source, t.Disambiguation)) {
        return Words("QFileDialog", "Show ") + Words(t.Context, t.Source, t.Disambiguation);
      }
    }
  }
  return {};
}

// Writes Qt's texts in Dialog (labels, buttons, hints, accessible names, actions, the places
// list) in the dialog's language; texts of anybody else are left as they are.
void RetextFileDialog(QFileDialog* Dialog, const TDialogWords& Words)
{
  if (Dialog == nullptr || !Words.Own()) {
    return;
  }
  const auto retext = [&](const QString& Shown, const auto& Set) {
    const QString word = DialogWord(Words, Shown);
    if (!word.isNull() && word != Shown) {
      Set(word);
    }
  };
  QList<QWidget*> widgets = Dialog->findChildren<QWidget*>();
  widgets.prepend(Dialog);
  for (QWidget* w : widgets) {
    retext(w->toolTip(), [w](const QString& T) { w->setToolTip(T); });
    retext(w->accessibleName(), [w](const QString& T) { w->setAccessibleName(T); });
    retext(w->accessibleDescription(), [w](const QString& T) { w->setAccessibleDescription(T); });
    if (auto* l = qobject_cast<QLabel*>(w)) {
      retext(l->text(), [l](const QString& T) { l->setText(T); });
    } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
      retext(b->text(), [b](const QString& T) { b->setText(T); });
    }
  }
  for (QAction* a : Dialog->findChildren<QAction*>()) {
    retext(a->text(), [a](const QString& T) { a->setText(T); });
  }
  if (auto* side = Dialog->findChild<QListView*>("sidebar"); side != nullptr && side->model() != nullptr) {
    QAbstractItemModel* places = side->model();
    for (int r = 0; r < places->rowCount(); ++r) {
      const QModelIndex i = places->index(r, 0);
      retext(i.data().toString(), [&](const QString& T) { places->setData(i, T, Qt::DisplayRole); });
    }
  }
}

// Every description of one MIME type, by the database's language tag ("ru", "pt_BR"; the one
// without a language under "default"), read once from its file.
QHash<QString, QString> ReadMimeComments(const QString& Name)
{
  QHash<QString, QString> comments;
  QFile file(QStandardPaths::locate(QStandardPaths::GenericDataLocation, "mime/" + Name + ".xml"));
  if (!file.open(QIODevice::ReadOnly)) {
    return comments;
  }
  QXmlStreamReader xml(&file);
  if (!xml.readNextStartElement() || xml.name() != QLatin1String("mime-type")) {
    return comments;
  }
  while (xml.readNextStartElement()) {
    if (xml.name() == QLatin1String("comment")) {
      const QString lang = xml.attributes().value(QLatin1String("xml:lang")).toString();
      comments.insert(lang.isEmpty() ? QStringLiteral("default") : lang, xml.readElementText());
    } else {
      xml.skipCurrentElement();
    }
  }
  return comments;
}

// Qt writes the file list's sizes and dates in the desktop's locale, and its type names in the
// default locale: the dialog writes all three again in its own language.
class TLanguageFileModel : public QIdentityProxyModel
{
public:
  TLanguageFileModel(const QLocale& Locale, std::shared_ptr<const TDialogWords> Words, QObject* Parent)
      : QIdentityProxyModel(Parent), FLocale(Locale), FWords(std::move(Words))
  {
  }
  QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override
  {
    if (Orientation == Qt::Horizontal && Role == Qt::DisplayRole && FWords->Own() && Section >= 0 &&
        Section < int(std::size(kColumnTitles))) {
      const TQtText& t = kColumnTitles[Section];
      return (*FWords)(t.Context, t.Source, t.Disambiguation);
    }
    return QIdentityProxyModel::headerData(Section, Orientation, Role);
  }
  QVariant data(const QModelIndex& Index, int Role) const override
  {
    auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
    if (Role != Qt::DisplayRole || files == nullptr || Index.column() < 1 || Index.column() > 3) {
      return QIdentityProxyModel::data(Index, Role);
    }
    const QModelIndex source = mapToSource(Index);
    const QFileInfo info = files->fileInfo(source);
    if (Index.column() == 1) {
      // Qt leaves a folder's size empty.
      return info.isDir() ? QIdentityProxyModel::data(Index, Role)
                          : QVariant(FLocale.formattedDataSize(info.size()));
    }
    if (Index.column() == 2) {
      if (info.isFile()) {
        return TypeOf(info);
      }
      // Qt's reader thread names a folder's type in the program's language.
      if (info.isDir() && FWords->Own() && !info.isRoot()) {
        return (*FWords)("QAbstractFileIconProvider", "Folder", "All other platforms");
      }
      return QIdentityProxyModel::data(Index, Role);
    }
    const QDateTime modified = files->lastModified(source);
    return modified.isValid() ? QVariant(FLocale.toString(modified, QLocale::ShortFormat)) : QVariant();
  }

private:
  struct TType
  {
    QDateTime Modified;
    qint64 Size = 0;
    QString Text;
  };
  QLocale FLocale;
  std::shared_ptr<const TDialogWords> FWords;
  QMimeDatabase FMime;
  mutable QHash<QString, TType> FTypes;

  // As Qt names a file's type: its MIME type's description, or the type's name. A name that
  // tells nothing (or two things) has the content looked at, once per file as it stands, and
  // only in a regular file, where reading cannot block.
  QString TypeOf(const QFileInfo& Info) const
  {
    const QString path = Info.absoluteFilePath();
    const QDateTime modified = Info.lastModified();
    const auto known = FTypes.constFind(path);
    if (known != FTypes.cend() && known->Modified == modified && known->Size == Info.size()) {
      return known->Text;
    }
    struct stat st
    {
    };
    const bool regular = ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
    const QMimeType type =
        regular ? FMime.mimeTypeForFile(Info) : FMime.mimeTypeForFile(Info, QMimeDatabase::MatchExtension);
    const QString text = MimeTypeComment(type, FLocale);
    // A folder of many thousand files keeps no more than the rows a user scrolls through.
    if (FTypes.size() > 4096) {
      FTypes.clear();
    }
    FTypes.insert(path, TType{modified, Info.size(), text});
    return text;
  }
};

// A yes-or-no question in the dialog's language, its buttons too.
bool AskYesNo(QWidget* Parent, const QString& Text, const TDialogWords& Words, bool DefaultYes)
{
  QMessageBox box(QMessageBox::Question, Parent->window()->windowTitle(), Text,
                  QMessageBox::Yes | QMessageBox::No, Parent);
  box.button(QMessageBox::Yes)->setText(Words("QPlatformTheme", "&Yes"));
  box.button(QMessageBox::No)->setText(Words("QPlatformTheme", "&No"));
  box.setDefaultButton(DefaultYes ? QMessageBox::Yes : QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

// Qt's file dialog with the confirmation veto: accept() asks the dialog first when the names
// are files (a typed folder is entered, as Qt does). The questions around it (create a missing
// file, replace an existing one) are asked here, in the dialog's language; Qt's own would speak
// the program's.
class TVetoFileDialog : public QFileDialog
{
public:
  TVetoFileDialog(QWidget* Parent, TFileDialogEvents& Events, const TFileDialogRequest& Request,
                  std::shared_ptr<const TDialogWords> Words)
      : QFileDialog(Parent, Qt::Widget), FEvents(Events), FRequest(Request), FWords(std::move(Words))
  {
  }
  std::function<std::string()> Names;
  void accept() override
  {
    const QStringList files = selectedFiles();
    if (files.isEmpty()) {
      return;
    }
    if (files.size() == 1 && QFileInfo(files[0]).isDir()) {
      QFileDialog::accept();
      return;
    }
    bool ok = false;
    Guard([&] {
      if (FRequest.CreatePrompt && files.size() == 1 && !QFileInfo::exists(files[0])) {
        const QString text = (*FWords)(kToolkitOwnContext, "%1 does not exist.\nCreate it?").arg(files[0]);
        if (!AskYesNo(this, text, *FWords, true)) {
          return;
        }
      }
      ok = FEvents.FileOk(Names());
    });
    if (ok && FRequest.ConfirmOverwrite && acceptMode() == AcceptSave && files.size() == 1) {
      const QFileInfo info(files[0]);
      if (info.exists() && !info.isDir()) {
        const QString text =
            (*FWords)("QFileDialog", "%1 already exists.\nDo you want to replace it?").arg(info.fileName());
        ok = AskYesNo(this, text, *FWords, false);
      }
    }
    if (ok) {
      QFileDialog::accept();
    }
  }

private:
  TFileDialogEvents& FEvents;
  const TFileDialogRequest& FRequest;
  std::shared_ptr<const TDialogWords> FWords;
};

// Runs Fn when the user starts to work the watched widget: a button pressed on it, a key or
// the wheel.
class TOnTouch : public QObject
{
public:
  TOnTouch(QObject* Parent, std::function<void()> Fn) : QObject(Parent), FFn(std::move(Fn)) {}

protected:
  bool eventFilter(QObject* Watched, QEvent* E) override
  {
    const QEvent::Type t = E->type();
    if (t == QEvent::MouseButtonPress || t == QEvent::KeyPress || t == QEvent::Wheel) {
      FFn();
    }
    return QObject::eventFilter(Watched, E);
  }

private:
  std::function<void()> FFn;
};

// Runs Fn each time the watched widget is shown (the detail view, when the user switches to it).
class TOnShow : public QObject
{
public:
  TOnShow(QObject* Parent, std::function<void()> Fn) : QObject(Parent), FFn(std::move(Fn)) {}

protected:
  bool eventFilter(QObject* Watched, QEvent* E) override
  {
    if (E->type() == QEvent::Show) {
      // Laid out first: the columns fit the viewport's final width.
      QTimer::singleShot(0, this, [this] { FFn(); });
    }
    return QObject::eventFilter(Watched, E);
  }

private:
  std::function<void()> FFn;
};

// Keeps both views as large as the place the column gives them.
class TViewPlace : public QWidget
{
public:
  explicit TViewPlace(QWidget* Parent) : QWidget(Parent) {}
  std::vector<TWinControl*> Views;
  QProgressBar* Progress = nullptr;
  QLabel* Notice = nullptr;

protected:
  void resizeEvent(QResizeEvent* E) override
  {
    for (TWinControl* v : Views) {
      v->SetBounds(0, 0, E->size().width(), E->size().height());
    }
    if (Notice != nullptr) {
      Notice->setGeometry(0, 0, E->size().width(), E->size().height());
      Notice->raise();
    }
    if (Progress != nullptr) {
      Progress->setGeometry(0, std::max(0, E->size().height() / 2 - 10), E->size().width(), 19);
      Progress->raise();
    }
  }
};

} // namespace

QString MimeTypeComment(const QMimeType& Type, const QLocale& Locale)
{
  if (!Type.isValid()) {
    return {};
  }
  // Each type's file is read once for the program's life; a dialog shows a handful of types.
  static QMutex lock;
  static QHash<QString, QHash<QString, QString>> read;
  const QMutexLocker locked(&lock);
  auto found = read.find(Type.name());
  if (found == read.end()) {
    found = read.insert(Type.name(), ReadMimeComments(Type.name()));
  }
  // Qt's order: the locale's name ("pt_BR"), its interface languages, each also without its
  // region, then the description without a language.
  QStringList languages{Locale.name()};
  languages << Locale.uiLanguages() << QStringLiteral("default");
  for (const QString& language : languages) {
    const QString tag = language == QLatin1String("C") ? QStringLiteral("en_US") : language;
    QString comment = found->value(tag);
    const qsizetype cut = tag.indexOf(u'_');
    if (comment.isEmpty() && cut > 0) {
      comment = found->value(tag.left(cut));
    }
    if (!comment.isEmpty()) {
      return comment;
    }
  }
  return Type.name();
}

// Qt sizes the detail view's columns once, for English words and short names: the dates and
// the types ("Dossier de fichiers", "Ημερομηνία τροποποίησης") came out cut. Each column gets the
// width of what it shows, the name column at most what leaves the others in view.
void FitFileListColumns(QFileDialog* Dialog)
{
  auto* tree = Dialog != nullptr ? Dialog->findChild<QTreeView*>("treeView") : nullptr;
  if (tree == nullptr || tree->model() == nullptr || !tree->isVisible()) {
    return;
  }
  QHeaderView* header = tree->header();
  const int columns = header->count();
  int others = 0;
  for (int c = 1; c < columns; ++c) {
    if (!header->isSectionHidden(c)) {
      tree->resizeColumnToContents(c);
      others += header->sectionSize(c);
    }
  }
  const int room = tree->viewport()->width() - others;
  const int wanted =
      std::max(static_cast<QAbstractItemView*>(tree)->sizeHintForColumn(0), header->sectionSizeHint(0));
  header->resizeSection(
      0, std::max(header->sectionSize(0), std::min(wanted, std::max(room, header->minimumSectionSize()))));
}

// Qt gives the places list a fixed share of the width, which cut longer names ("Компьютер").
void FitFileDialogSidebar(QFileDialog* Dialog)
{
  auto* side = Dialog != nullptr ? Dialog->findChild<QListView*>("sidebar") : nullptr;
  auto* split = Dialog != nullptr ? Dialog->findChild<QSplitter*>("splitter") : nullptr;
  if (side == nullptr || split == nullptr || side->model() == nullptr || !side->isVisibleTo(Dialog)) {
    return;
  }
  QList<int> sizes = split->sizes();
  const int at = split->indexOf(side);
  if (at < 0 || sizes.size() < 2) {
    return;
  }
  const int scroll =
      side->verticalScrollBar()->isVisible() ? side->verticalScrollBar()->sizeHint().width() : 0;
  const int wanted = side->sizeHintForColumn(0) + 2 * side->frameWidth() + scroll + 2 * side->spacing();
  if (sizes[at] >= wanted) {
    return;
  }
  const int other = at == 0 ? 1 : 0;
  const int total = sizes[at] + sizes[other];
  sizes[at] = wanted;
  sizes[other] = std::max(total - wanted, 0);
  split->setSizes(sizes);
}

void KeepFileListColumnsFitted(QFileDialog* Dialog)
{
  if (auto* side = Dialog->findChild<QListView*>("sidebar")) {
    side->installEventFilter(new TOnShow(Dialog, [Dialog] { FitFileDialogSidebar(Dialog); }));
  }
  // The folder's entries arrive from Qt's reader thread: the columns fit them once they are in.
  if (auto* model = Dialog->findChild<QFileSystemModel*>()) {
    QObject::connect(model, &QFileSystemModel::directoryLoaded, Dialog,
                     [Dialog](const QString&) { FitFileListColumns(Dialog); });
  }
  if (auto* tree = Dialog->findChild<QTreeView*>("treeView")) {
    tree->installEventFilter(new TOnShow(Dialog, [Dialog] { FitFileListColumns(Dialog); }));
  }
}

struct TFileDialogHost::TImpl
{
  TFileDialogEvents* Events = nullptr;
  const TFileDialogRequest* Request = nullptr;
  std::shared_ptr<const TDialogWords> Words;
  QPointer<QDialog> Window;
  TVetoFileDialog* Files = nullptr;
  bool PaneDrawQueued = false;
  // Ends with this object: a pane drawing queued for the loop's next turn may outlive it.
  std::shared_ptr<bool> Life = std::make_shared<bool>(true);
  QTimer* Watch = nullptr;
  // The pane.
  QWidget* PicturePanel = nullptr;
  QWidget* InfoPanel = nullptr;
  QComboBox* Zoom = nullptr;
  QToolButton* PreviewButton = nullptr;
  QToolButton* PlayButton = nullptr;
  TViewPlace* ViewPlace = nullptr;
  QProgressBar* Progress = nullptr;
  QLabel* Notice = nullptr;
  QLabel* PicLabel[3] = {};
  QLabel* InfoLabel[2] = {};
  QCheckBox* PreviewCheck = nullptr;
  QPushButton* Advanced = nullptr;
  bool Closed = false;
  QString SelectionPath; // while the selection event runs
  // The name box as the user left it when the type list was last touched (null: not since the
  // last type change).
  QString NameBeforeType;

  void Build(TFileDialogHost& Host);
  void Connect();
  void DrawPane();
  void ReleaseViews();
  void SpeakTheDialogsLanguage();
  std::string NamesBuffer() const;
  void Centre();
};

TFileDialogHost::TFileDialogHost() : FImpl(std::make_unique<TImpl>()) {}

TFileDialogHost::~TFileDialogHost()
{
  FImpl->ReleaseViews();
  delete FImpl->Window.data();
}

void TFileDialogHost::TImpl::Build(TFileDialogHost& Host)
{
  const TFileDialogRequest& r = *Request;
  Window = new QDialog(QApplication::activeModalWidget(), Qt::Dialog);
  Window->setObjectName("IEFileDialogHost");
  Window->setWindowModality(Qt::ApplicationModal);
  Window->setSizeGripEnabled(true);
  // The dialog's widgets speak its language; the program's default locale is left alone.
  if (!r.Locale.empty()) {
    Window->setLocale(QLocale(Q(r.Locale)));
  }
  auto* grid = new QGridLayout(Window);
  grid->setContentsMargins(6, 6, 6, 6);

  Words = std::make_shared<const TDialogWords>(r.Locale);
  // Without the caller's title the window names its task, in the dialog's language, as the
  // toolkit's own file dialog does.
  Window->setWindowTitle(!r.Title.empty() ? Q(r.Title)
                         : r.SaveDialog   ? (*Words)("QFileDialog", "Save As")
                                          : (*Words)("QFileDialog", "Open"));
  Files = new TVetoFileDialog(Window, *Events, r, Words);
  Files->setObjectName("IEFileList");
  // A dialog made with no window type becomes a window of its own: made a plain child here.
  Files->setWindowFlags(Qt::Widget);
  Files->setOption(QFileDialog::DontUseNativeDialog, true);
  if (!r.Locale.empty()) {
    Files->setProxyModel(new TLanguageFileModel(QLocale(Q(r.Locale)), Words, Files));
  }
  // The replace question is ours (TVetoFileDialog).
  Files->setOption(QFileDialog::DontConfirmOverwrite, true);
  Files->setOption(QFileDialog::DontResolveSymlinks, !r.ResolveSymlinks);
  Files->setAcceptMode(r.SaveDialog ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  Files->setFileMode(r.FileMode == TFileDialogRequest::fmExistingFiles ? QFileDialog::ExistingFiles
                     : r.FileMode == TFileDialogRequest::fmAnyFile     ? QFileDialog::AnyFile
                                                                       : QFileDialog::ExistingFile);
  QStringList filters;
  for (const std::string& f : r.NameFilters) {
    filters << Q(f);
  }
  if (!filters.isEmpty()) {
    Files->setNameFilters(filters);
    Files->selectNameFilter(filters.value(std::clamp<int>(r.FilterIndex, 1, int(filters.size())) - 1));
  }
  Files->setDefaultSuffix(Q(r.DefaultSuffix));
  // A file name with a folder shows that folder; a bare name goes into the initial one.
  const QFileInfo name(Q(r.FileName));
  if (!r.FileName.empty() && name.isAbsolute()) {
    Files->setDirectory(name.absolutePath());
  } else if (!r.InitialDir.empty()) {
    Files->setDirectory(Q(r.InitialDir));
  }
  if (!r.FileName.empty()) {
    Files->selectFile(name.isAbsolute() ? name.fileName() : Q(r.FileName));
  }
  if (QWidget* side = Files->findChild<QWidget*>("sidebar")) {
    side->setVisible(r.ShowPlacesBar);
  }
  Files->Names = [this] { return NamesBuffer(); };
  grid->addWidget(Files, 0, 0);
  // A dialog is made hidden, even as a child: it shows with the host.
  Files->setVisible(true);
  grid->setColumnStretch(0, 1);
  grid->setRowStretch(0, 1);

  // The preview column.
  PicturePanel = new QWidget(Window);
  PicturePanel->setObjectName("PicturePanel");
  auto* col = new QVBoxLayout(PicturePanel);
  col->setContentsMargins(6, 6, 6, 6);
  auto* tools = new QHBoxLayout;
  Zoom = new QComboBox(PicturePanel);
  Zoom->setObjectName("ZoomCombo");
  Zoom->setToolTip((*Words)(kToolkitOwnContext, "Zoom"));
  PreviewButton = new QToolButton(PicturePanel);
  PreviewButton->setObjectName("PreviewButton");
  PreviewButton->setIcon(PreviewIcon());
  PreviewButton->setAutoRaise(true);
  PlayButton = new QToolButton(PicturePanel);
  PlayButton->setObjectName("PlayButton");
  PlayButton->setIcon(PlayIcon());
  PlayButton->setAutoRaise(true);
  PlayButton->setCheckable(true);
  tools->addWidget(Zoom);
  tools->addWidget(PreviewButton);
  tools->addWidget(PlayButton);
  tools->addStretch(1);
  col->addLayout(tools);
  ViewPlace = new TViewPlace(PicturePanel);
  ViewPlace->setObjectName("ViewPlace");
  ViewPlace->setMinimumSize(160, 160);
  if (TWinControl* v = Events->PreviewViews()) {
    // A widget given a new parent is hidden: it is shown again.
    v->Widget()->setParent(ViewPlace);
    v->Show();
    v->Widget()->show();
    ViewPlace->Views.push_back(v);
  }
  Progress = new QProgressBar(ViewPlace);
  Progress->setObjectName("ProgressBar");
  Progress->setRange(0, 100);
  Progress->hide();
  ViewPlace->Progress = Progress;
  // Why a file shows no picture, over the blank view.
  Notice = new QLabel(ViewPlace);
  Notice->setObjectName("NoticeLabel");
  Notice->setAlignment(Qt::AlignCenter);
  Notice->setWordWrap(true);
  Notice->setContentsMargins(8, 8, 8, 8);
  Notice->setAttribute(Qt::WA_TransparentForMouseEvents);
  Notice->hide();
  ViewPlace->Notice = Notice;
  col->addWidget(ViewPlace, 1);
  for (int i = 0; i < 3; ++i) {
    PicLabel[i] = new QLabel(PicturePanel);
    PicLabel[i]->setObjectName(QString("PicLabel%1").arg(i + 1));
    col->addWidget(PicLabel[i]);
  }
  PicturePanel->setVisible(r.PreviewPane);
  grid->addWidget(PicturePanel, 0, 1);

  // The information row.
  InfoPanel = new QWidget(Window);
  InfoPanel->setObjectName("InfoPanel");
  auto* info = new QGridLayout(InfoPanel);
  info->setContentsMargins(6, 0, 6, 0);
  for (int i = 0; i < 2; ++i) {
    InfoLabel[i] = new QLabel(InfoPanel);
    InfoLabel[i]->setObjectName(QString("InfoLabel%1").arg(i + 1));
    info->addWidget(InfoLabel[i], i, 0);
  }
  PreviewCheck = new QCheckBox(InfoPanel);
  PreviewCheck->setObjectName("PreviewCheck");
  info->addWidget(PreviewCheck, 1, 1);
  Advanced = new QPushButton(InfoPanel);
  Advanced->setObjectName("AdvancedButton");
  Advanced->setAutoDefault(false);
  info->addWidget(Advanced, 0, 1);
  info->setColumnStretch(0, 1);
  if (r.ShowHelp) {
    auto* help = new QPushButton((*Words)("QPlatformTheme", "Help"), InfoPanel);
    help->setObjectName("HelpButton");
    help->setAutoDefault(false);
    info->addWidget(help, 0, 2);
    QObject::connect(help, &QPushButton::clicked, Window, [this] { Guard([this] { Events->Help(); }); });
  }
  InfoPanel->setVisible(r.ExtendedDialog || r.SaveDialog);
  grid->addWidget(InfoPanel, 1, 0, 1, 2);

  Watch = new QTimer(Window);
  Watch->setInterval(100);
  SpeakTheDialogsLanguage();
  // The whole dialog follows its language's direction (Farsi right to left), the toolkit's
  // list and buttons as well as the pane: some of the toolkit's widgets take the program's
  // direction otherwise, and a mirrored list beside a pane that is not reads as a fault. The
  // pictures stay as they are: they are no text.
  const Qt::LayoutDirection direction = r.RightToLeft ? Qt::RightToLeft : Qt::LeftToRight;
  Window->setLayoutDirection(direction);
  for (QWidget* w : Window->findChildren<QWidget*>()) {
    w->setLayoutDirection(direction);
  }
  ViewPlace->setLayoutDirection(Qt::LeftToRight);
  for (QWidget* w : ViewPlace->findChildren<QWidget*>()) {
    w->setLayoutDirection(Qt::LeftToRight);
  }
  // Right to left Qt's splitter puts each part one pixel right of its mirrored place, which
  // takes the outer edge off the places list: one pixel kept free at the splitter's right end
  // puts the parts where the mirror has them.
  if (auto* split = Files->findChild<QSplitter*>("splitter"); split != nullptr && r.RightToLeft) {
    split->setContentsMargins(0, 0, 1, 0);
  }
  // Right to left the style sets the buttons' icons against their texts' first letters, into
  // which a joined script's strokes ran: the buttons show their words alone.
  if (r.RightToLeft) {
    if (auto* box = Files->findChild<QDialogButtonBox*>("buttonBox")) {
      for (QAbstractButton* b : box->buttons()) {
        b->setIcon(QIcon());
      }
    }
  }
  (void)Host;
}

void TFileDialogHost::TImpl::Connect()
{
  QDialog* w = Window;
  QObject::connect(Files, &QFileDialog::currentChanged, w, [this](const QString& Path) {
    // The name box follows only after this signal: the path is the one it carries.
    SelectionPath = Path;
    Guard([this] {
      struct TForget
      {
        QString& Path;
        ~TForget() { Path.clear(); }
      } forget{SelectionPath};
      QApplication::setOverrideCursor(Qt::WaitCursor);
      struct TRestore
      {
        ~TRestore() { QApplication::restoreOverrideCursor(); }
      } restore;
      Events->SelectionChange();
    });
  });
  QObject::connect(Files, &QFileDialog::directoryEntered, w,
                   [this](const QString&) { Guard([this] { Events->FolderChange(); }); });
  KeepFileListColumnsFitted(Files);
  // Qt's save dialog writes the new type's suffix over what it takes for the name's suffix
  // before it tells of the new type, and it takes all of a hidden name (".hidden") for one. The
  // name as the user left it is put back: the dialog's own rule gives it the type's extension.
  auto* types = Files->findChild<QComboBox*>("fileTypeCombo");
  QLineEdit* name = Files->findChild<QLineEdit*>("fileNameEdit");
  if (Request->SaveDialog && types != nullptr && name != nullptr) {
    types->installEventFilter(new TOnTouch(types, [this, name] { NameBeforeType = name->text(); }));
  }
  QObject::connect(Files, &QFileDialog::filterSelected, w, [this, name](const QString& F) {
    if (!NameBeforeType.isNull() && name != nullptr) {
      if (name->text() != NameBeforeType) {
        name->setText(NameBeforeType);
      }
      NameBeforeType = QString();
    }
    const int i = int(Files->nameFilters().indexOf(F));
    if (i >= 0) {
      Guard([this, i] { Events->TypeChange(i + 1); });
    }
  });
  QObject::connect(Files, &QFileDialog::finished, w, [w](int Result) { w->done(Result); });
  QObject::connect(w, &QDialog::finished, w, [this](int) {
    if (Closed) {
      return;
    }
    Closed = true;
    Watch->stop();
    Guard([this] { Events->Close(); });
  });
  QObject::connect(Watch, &QTimer::timeout, w, [this] { Guard([this] { Events->WatchTick(); }); });
  QObject::connect(Zoom, &QComboBox::currentIndexChanged, w,
                   [this](int i) { Guard([this, i] { Events->ZoomChange(i); }); });
  QObject::connect(PreviewButton, &QToolButton::clicked, w,
                   [this] { Guard([this] { Events->PreviewClick(); }); });
  QObject::connect(PlayButton, &QToolButton::toggled, w,
                   [this](bool Down) { Guard([this, Down] { Events->PlayClick(Down); }); });
  QObject::connect(PreviewCheck, &QCheckBox::toggled, w,
                   [this](bool On) { Guard([this, On] { Events->PreviewCheck(On); }); });
  QObject::connect(Advanced, &QPushButton::clicked, w,
                   [this] { Guard([this] { Events->AdvancedClick(); }); });
}

void TFileDialogHost::TImpl::DrawPane()
{
  if (!Window) {
    return;
  }
  const TFileDialogPaneState& s = Events->PaneState();
  const QSignalBlocker b1(Zoom), b2(PlayButton), b3(PreviewCheck);
  if (Zoom->count() != int(s.ZoomItems.size())) {
    Zoom->clear();
    for (const std::string& z : s.ZoomItems) {
      Zoom->addItem(Q(z));
    }
  }
  Zoom->setCurrentIndex(s.ZoomIndex);
  Zoom->setEnabled(s.ZoomComboEnabled);
  Zoom->setVisible(s.LabelsVisible);
  PreviewButton->setEnabled(s.PreviewButtonEnabled);
  PreviewButton->setToolTip(Q(s.PreviewText));
  PlayButton->setVisible(s.PlayButtonVisible);
  PlayButton->setEnabled(s.PlayButtonEnabled);
  PlayButton->setChecked(s.PlayButtonDown);
  PlayButton->setToolTip(Q(s.AnimateText));
  const std::string* pic[3] = {&s.PicLabel1, &s.PicLabel2, &s.PicLabel3};
  for (int i = 0; i < 3; ++i) {
    PicLabel[i]->setText(Q(*pic[i]));
    PicLabel[i]->setVisible(s.LabelsVisible);
  }
  InfoLabel[0]->setText(Q(s.InfoLabel1));
  InfoLabel[1]->setText(Q(s.InfoLabel2));
  Notice->setText(Q(s.Notice));
  Notice->setVisible(!s.Notice.empty());
  if (!s.Notice.empty()) {
    Notice->setGeometry(0, 0, ViewPlace->width(), ViewPlace->height());
    Notice->raise();
  }
  PreviewCheck->setText(Q(s.PreviewText));
  PreviewCheck->setVisible(s.PreviewCheckVisible);
  PreviewCheck->setChecked(s.PreviewChecked);
  Advanced->setText(Q(s.AdvancedText));
  Advanced->setVisible(s.AdvancedVisible);
  Advanced->setEnabled(s.AdvancedEnabled);
  Progress->setValue(s.ProgressPosition);
  Progress->setVisible(s.ProgressVisible);
  if (s.ProgressVisible) {
    Progress->repaint();
  }
}

void TFileDialogHost::TImpl::ReleaseViews()
{
  // The views belong to the dialog, not to this window: they leave it before it goes.
  if (ViewPlace == nullptr) {
    return;
  }
  for (TWinControl* v : ViewPlace->Views) {
    v->Widget()->hide();
    v->Widget()->setParent(nullptr);
  }
  ViewPlace->Views.clear();
}

// Qt's texts in the file dialog as its language has them, from now on: written now, again each
// time Qt writes them anew (the application's translators changed, the accept button follows
// the selection), and in the name box's edit menu.
void TFileDialogHost::TImpl::SpeakTheDialogsLanguage()
{
  if (!Words->Own()) {
    return;
  }
  const TFileDialogRequest& r = *Request;
  Files->setLabelText(QFileDialog::LookIn, (*Words)("QFileDialog", "Look in:"));
  Files->setLabelText(QFileDialog::FileName, (*Words)("QFileDialog", "File &name:"));
  Files->setLabelText(QFileDialog::FileType, (*Words)("QFileDialog", "Files of type:"));
  Files->setLabelText(QFileDialog::Accept, (*Words)("QFileDialog", r.SaveDialog ? "&Save" : "&Open"));
  Files->setLabelText(QFileDialog::Reject, (*Words)("QPlatformTheme", "Cancel"));
  RetextFileDialog(Files, *Words);
  QFileDialog* files = Files;
  std::shared_ptr<const TDialogWords> words = Words;
  const auto later = [files, words] {
    // The places list widens again for what its names became ("Υπολογιστής" came after the
    // list had fitted Qt's English).
    QTimer::singleShot(0, files, [files, words] {
      RetextFileDialog(files, *words);
      FitFileDialogSidebar(files);
    });
  };
  // Qt re-texts its dialog when the application's translators change, and the places list
  // when a folder in it changes.
  class TLanguageWatch : public QObject
  {
  public:
    TLanguageWatch(QObject* Parent, std::function<void()> Fn) : QObject(Parent), FFn(std::move(Fn)) {}
    bool eventFilter(QObject* Watched, QEvent* E) override
    {
      if (E->type() == QEvent::LanguageChange) {
        FFn();
      }
      return QObject::eventFilter(Watched, E);
    }

  private:
    std::function<void()> FFn;
  };
  Files->installEventFilter(new TLanguageWatch(Files, later));
  QObject::connect(Files, &QFileDialog::currentChanged, Files, later);
  if (auto* side = Files->findChild<QListView*>("sidebar"); side != nullptr && side->model() != nullptr) {
    QObject::connect(side->model(), &QAbstractItemModel::dataChanged, Files, later);
    QObject::connect(side->model(), &QAbstractItemModel::rowsInserted, Files, later);
  }
  if (auto* edit = Files->findChild<QLineEdit*>("fileNameEdit")) {
    QObject::connect(edit, &QLineEdit::textChanged, Files, later);
    edit->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(edit, &QWidget::customContextMenuRequested, edit, [edit, words](const QPoint& At) {
      std::unique_ptr<QMenu> menu(edit->createStandardContextMenu());
      for (QAction* a : menu->actions()) {
        for (const TEditAction& e : kEditActions) {
          if (a->objectName() == QLatin1String(e.Name)) {
            // Qt writes the shortcut after a tab.
            const qsizetype tab = a->text().indexOf(u'\t');
            a->setText((*words)("QLineEdit", e.Source) + (tab >= 0 ? a->text().mid(tab) : QString()));
          }
        }
      }
      menu->exec(edit->mapToGlobal(At));
    });
  }
}

std::string TFileDialogHost::TImpl::NamesBuffer() const
{
  const QStringList files = Files->selectedFiles();
  if (files.size() == 1) {
    return files[0].toStdString();
  }
  const QString folder = Files->directory().absolutePath();
  std::string names = folder.toStdString();
  names += '\0';
  for (const QString& f : files) {
    // A name typed with its own folder keeps it: joined with the shown folder it would name
    // another file.
    const QFileInfo info(f);
    names += (info.absolutePath() == folder ? info.fileName() : info.absoluteFilePath()).toStdString();
    names += '\0';
  }
  names += '\0';
  return names;
}

void TFileDialogHost::TImpl::Centre()
{
  Window->adjustSize();
  QScreen* screen = Window->screen() != nullptr ? Window->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) {
    return;
  }
  const QRect area = screen->availableGeometry();
  Window->move(area.x() + (area.width() - Window->width()) / 2,
               area.y() + std::max(0, (area.height() - Window->height()) / 3));
}

bool TFileDialogHost::Run(TFileDialogEvents& Events, const TFileDialogRequest& Request,
                          TFileDialogAnswer& Answer)
{
  EnsureApplication();
  if (FImpl->Window) {
    throw std::logic_error("The file dialog is already shown");
  }
  const QString platform = QGuiApplication::platformName();
  if (!FileDialogHostHook && (platform == "offscreen" || platform == "minimal")) {
    return false;
  }
  FImpl->Events = &Events;
  FImpl->Request = &Request;
  FImpl->Closed = false;
  FImpl->Build(*this);
  FImpl->Connect();
  FImpl->DrawPane();
  FImpl->Centre();
  QDialog* w = FImpl->Window;
  // Initialised once the first layout is done; the watch timer runs from then on.
  QTimer::singleShot(0, w, [this, w] {
    if (FImpl->Closed) {
      return;
    }
    Guard([this] { FImpl->Events->InitDone(); });
    FImpl->DrawPane();
    FitFileListColumns(FImpl->Files);
    FitFileDialogSidebar(FImpl->Files);
    // Typing goes to the name box, as in any file dialog.
    if (auto* edit = FImpl->Files->findChild<QLineEdit*>("fileNameEdit")) {
      edit->setFocus(Qt::OtherFocusReason);
    }
    FImpl->Watch->start();
    // The selection Qt made before anybody listened.
    if (!FImpl->Files->selectedFiles().isEmpty() && QFileInfo(FImpl->Files->selectedFiles()[0]).isFile()) {
      Guard([this] { FImpl->Events->SelectionChange(); });
    }
    if (FileDialogHostHook) {
      FileDialogHostHook(*this);
    }
    (void)w;
  });
  const int result = w->exec();
  if (!FImpl->Closed) {
    FImpl->Closed = true;
    FImpl->Watch->stop();
    Guard([this] { FImpl->Events->Close(); });
  }
  bool ok = result == QDialog::Accepted;
  if (ok) {
    Answer.Names = FImpl->NamesBuffer();
    const int i = int(FImpl->Files->nameFilters().indexOf(FImpl->Files->selectedNameFilter()));
    Answer.FilterIndex = i >= 0 ? i + 1 : 1;
    const QString suffix = QFileInfo(FImpl->Files->selectedFiles().value(0)).suffix();
    // Without a default extension no name differs from it.
    const QString def = FImpl->Files->defaultSuffix();
    Answer.ExtensionDifferent = !def.isEmpty() && suffix.compare(def, Qt::CaseInsensitive) != 0;
  }
  FImpl->ReleaseViews();
  FImpl->Window->deleteLater();
  FImpl->Window.clear();
  FImpl->Files = nullptr;
  FImpl->ViewPlace = nullptr;
  FImpl->Events = nullptr;
  FImpl->Request = nullptr;
  return ok;
}

std::string TFileDialogHost::CurrentPath() const
{
  if (FImpl->Files == nullptr) {
    return "";
  }
  if (!FImpl->SelectionPath.isEmpty()) {
    return FImpl->SelectionPath.toStdString();
  }
  return FImpl->Files->selectedFiles().value(0).toStdString();
}

std::string TFileDialogHost::NameBoxText() const
{
  if (FImpl->Files == nullptr) {
    return "";
  }
  // The name box is Qt's own line edit; without it the selection stands for it.
  if (auto* edit = FImpl->Files->findChild<QLineEdit*>("fileNameEdit")) {
    return edit->text().toStdString();
  }
  return QFileInfo(FImpl->Files->selectedFiles().value(0)).fileName().toStdString();
}

void TFileDialogHost::SetNameBoxText(const std::string& Text)
{
  if (FImpl->Files != nullptr) {
    FImpl->Files->selectFile(Q(Text));
  }
}

void TFileDialogHost::SetDefaultSuffix(const std::string& Suffix)
{
  if (FImpl->Files != nullptr) {
    FImpl->Files->setDefaultSuffix(Q(Suffix));
  }
}

void TFileDialogHost::PaneChanged()
{
  // The pane's progress bar repaints at once, for a load that runs without the event loop. A
  // load run by a control's paint (a thumbnail decoded for its cell) must not start a paint
  // pass inside that one, which the toolkit refuses: its pane is drawn at the loop's next turn.
  if (!IsPaintingControl()) {
    FImpl->DrawPane();
    return;
  }
  if (FImpl->PaneDrawQueued || !FImpl->Window) return;
  FImpl->PaneDrawQueued = true;
  TImpl* impl = FImpl.get();
  QMetaObject::invokeMethod(
      FImpl->Window.data(),
      [impl, life = std::weak_ptr<bool>(FImpl->Life)] {
        if (life.expired()) return;
        impl->PaneDrawQueued = false;
        impl->DrawPane();
      },
      Qt::QueuedConnection);
}

TRect TFileDialogHost::StaticRect() const
{
  if (FImpl->Files == nullptr) {
    return {};
  }
  const QRect g = FImpl->Files->geometry();
  return TRect{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
}

QDialog* TFileDialogHost::Window() const
{
  return FImpl->Window.data();
}

QFileDialog* TFileDialogHost::FileDialog() const
{
  return FImpl->Files;
}
