// The dialogs' messages in the seventeen languages of the word table, and the direction rule.
#include "imaging/core/iewords_messages.h"

#include <array>

#include "platform/rtl/exceptions.h"
#include "platform/ui/dialogs.h"

namespace {
using TMessageRow = std::array<const char*, IEDLG_MESSAGE_COUNT>;

// Ties one language to its texts. The rows are constant data fixed at compile time, so iedlgmsg
// can read them before the word table has stored anything, and an application cannot replace these
// texts the way it can replace a word with IESetTranslationWord.
struct TMessageRowOf
{
  // The key iedlgmsg searches for. The row's place in kRows does not stand for the language:
  // msEnglish has the value 1 but sits at index 0. msSystem must not appear here, since it is
  // turned into a real language before the search.
  TMsgLanguage Language;
  // Indexed directly by TIEDialogMessage, so the texts must keep the order of that enum. A new
  // message needs a text at the same place in each row. A row that is one text short still
  // compiles: its last pointer is then null, and building a std::string from it in iedlgmsg would
  // be undefined behaviour. One text too many is refused by the compiler.
  TMessageRow Texts;
};

// One row per language, in the order of TIEDialogMessage.
constexpr TMessageRowOf kRows[] = {
    {msEnglish,
     {
         /* IEDLG_IMAGETOOTHINFORFFT */ "The image is too long and thin for the Fourier transform",
         /* IEDLG_NOTAFILTERFILE     */ "The file is not a filter file",
         /* IEDLG_FILENOTREAD        */ "The file could not be read",
         /* IEDLG_FILENOTWRITTEN     */ "The file could not be written",
         /* IEDLG_PRINTFAILED        */ "The image could not be printed",
         /* IEDLG_NOPRINTER          */ "No printer is available",
         /* IEDLG_SHARPEN            */ "Sharpen",
         /* IEDLG_IMAGE              */ "Image",
         /* IEDLG_ZOOMIN             */ "Zoom In",
         /* IEDLG_ZOOMOUT            */ "Zoom Out",
     }},
    {msItalian,
     {
         /* IEDLG_IMAGETOOTHINFORFFT */ "L'immagine è troppo lunga e sottile per la trasformata di Fourier",
         /* IEDLG_NOTAFILTERFILE     */ "Il file non è un file di filtro",
         /* IEDLG_FILENOTREAD        */ "Impossibile leggere il file",
         /* IEDLG_FILENOTWRITTEN     */ "Impossibile scrivere il file",
         /* IEDLG_PRINTFAILED        */ "Impossibile stampare l'immagine",
         /* IEDLG_NOPRINTER          */ "Nessuna stampante disponibile",
         /* IEDLG_SHARPEN            */ "Nitidezza",
         /* IEDLG_IMAGE              */ "Immagine",
         /* IEDLG_ZOOMIN             */ "Ingrandisci",
         /* IEDLG_ZOOMOUT            */ "Riduci",
     }},
    {msGerman,
     {
         /* IEDLG_IMAGETOOTHINFORFFT */ "Das Bild ist für die Fourier-Transformation zu lang und zu schmal",
         /* IEDLG_NOTAFILTERFILE     */ "Die Datei ist keine Filterdatei",
         /* IEDLG_FILENOTREAD        */ "Die Datei konnte nicht gelesen werden",
         /* IEDLG_FILENOTWRITTEN     */ "Die Datei konnte nicht geschrieben werden",
         /* IEDLG_PRINTFAILED        */ "Das Bild konnte nicht gedruckt werden",
         /* IEDLG_NOPRINTER          */ "Kein Drucker verfügbar",
         /* IEDLG_SHARPEN            */ "Schärfen",
         /* IEDLG_IMAGE              */ "Bild",
         /* IEDLG_ZOOMIN             */ "Vergrößern",
         /* IEDLG_ZOOMOUT            */ "Verkleinern",
     }},
    {msSpanish,
     {
         /* IEDLG_IMAGETOOTHINFORFFT */ "La imagen es demasiado larga y estrecha para la transformada de "
                                        "Fourier",
         /* IEDLG_NOTAFILTERFILE     */ "El archivo no es un archivo de filtro",
         /* IEDLG_FILENOTREAD        */ "No se pudo leer el archivo",
         /* IEDLG_FILENOTWRITTEN     */ "No se pudo escribir el archivo",
         /* IEDLG_PRINTFAILED        */ "No se pudo imprimir la imagen",
         /* IEDLG_NOPRINTER          */ "No hay ninguna impresora disponible",
         /* IEDLG_SHARPEN            */ "Enfocar",
         /* IEDLG_IMAGE              */ "Imagen",
         /* IEDLG_ZOOMIN             */ "Ampliar",
         /* IEDLG_ZOOMOUT            */ "Reducir",
     }},
    {msFrench,
     {
         /* IEDLG_IMAGETOOTHINFORFFT */ "L'image est trop longue et trop étroite pour la transformée de "
                                        "Fourier",
         /* IEDLG_NOTAFILTERFILE     */ "Le fichier n'est pas un fichier de filtre",
         /* IEDLG_FILENOTREAD        */ "Impossible de lire le fichier",
         /* IEDLG_FILENOTWRITTEN     */ "Impossible d'écrire le fichier",
         /* IEDLG_PRINTFAILED        */ "Impossible d'imprimer l'image",
         /* IEDLG_NOPRINTER          */ "Aucune imprimante n'est disponible",
         /* IEDLG_SHARPEN            */ "Netteté",
         /* IEDLG_IMAGE              */ "Image",
         /* IEDLG_ZOOMIN             */ "Agrandir",
         /* IEDLG_ZOOMOUT            */ "Réduire",
     }},
    {msPortuguese,
     {
         /* IEDLG_IMAGETOOTHINFORFFT */ "A imagem é longa e estreita demais para a transformada de Fourier",
         /* IEDLG_NOTAFILTERFILE     */ "O arquivo não é um arquivo de filtro",
         /* IEDLG_FILENOTREAD        */ "Não foi possível ler o arquivo",
         /* IEDLG_FILENOTWRITTEN     */ "Não foi possível gravar o arquivo",
         /* IEDLG_PRINTFAILED        */ "Não foi possível imprimir a imagem",
         /* IEDLG_NOPRINTER          */ "Nenhuma impressora disponível",
         /* IEDLG_SHARPEN            */ "Nitidez",
         /* IEDLG_IMAGE              */ "Imagem",
         /* IEDLG_ZOOMIN             */ "Ampliar",
         /* IEDLG_ZOOMOUT            */ "Reduzir",
     }},
    {msGreek,
     {
         /* IEDLG_IMAGETOOTHINFORFFT */ "Η εικόνα είναι πολύ μακριά και στενή για τον μετασχηματισμό Fourier",
         /* IEDLG_NOTAFILTERFILE     */ "Το αρχείο δεν είναι αρχείο φίλτρου",
         /* IEDLG_FILENOTREAD        */ "Δεν ήταν δυνατή η ανάγνωση του αρχείου",
         /* IEDLG_FILENOTWRITTEN     */ "Δεν ήταν δυνατή η εγγραφή του αρχείου",
         /* IEDLG_PRINTFAILED        */ "Δεν ήταν δυνατή η εκτύπωση της εικόνας",
         /* IEDLG_NOPRINTER          */ "Δεν υπάρχει διαθέσιμος εκτυπωτής",
         /* IEDLG_SHARPEN            */ "Όξυνση",
         /* IEDLG_IMAGE              */ "Εικόνα",
         /* IEDLG_ZOOMIN             */ "Μεγέθυνση",
         /* IEDLG_ZOOMOUT            */ "Σμίκρυνση",
     }},
    {msRussian,
     {
         /* IEDLG_IMAGETOOTHINFORFFT */ "Изображение слишком длинное и узкое для преобразования Фурье",
         /* IEDLG_NOTAFILTERFILE     */ "Файл не является файлом фильтра",
         /* IEDLG_FILENOTREAD        */ "Не удалось прочитать файл",
         /* IEDLG_FILENOTWRITTEN     */ "Не удалось записать файл",
         /* IEDLG_PRINTFAILED        */ "Не удалось напечатать изображение",
         /* IEDLG_NOPRINTER          */ "Нет доступного принтера",
         /* IEDLG_SHARPEN            */ "Резкость",
         /* IEDLG_IMAGE              */ "Изображение",
         /* IEDLG_ZOOMIN             */ "Увеличить",
         /* IEDLG_ZOOMOUT            */ "Уменьшить",
     }},
    {msDutch,
     {
         /* IEDLG_IMAGETOOTHINFORFFT */ "De afbeelding is te lang en te smal voor de fouriertransformatie",
         /* IEDLG_NOTAFILTERFILE     */ "Het bestand is geen filterbestand",
         /* IEDLG_FILENOTREAD        */ "Het bestand kon niet worden gelezen",
         /* IEDLG_FILENOTWRITTEN     */ "Het bestand kon niet worden geschreven",
         /* IEDLG_PRINTFAILED        */ "De afbeelding kon niet worden afgedrukt",
         /* IEDLG_NOPRINTER          */ "Er is geen printer beschikbaar",
         /* IEDLG_SHARPEN            */ "Verscherpen",
         /* IEDLG_IMAGE              */ "Afbeelding",
         /* IEDLG_ZOOMIN             */ "Inzoomen",
         /* IEDLG_ZOOMOUT            */ "Uitzoomen",
     }},
    {msSwedish,
     {
         /* IEDLG_IMAGETOOTHINFORFFT */ "Bilden är för lång och smal för fouriertransformen",
         /* IEDLG_NOTAFILTERFILE     */ "Filen är ingen filterfil",
         /* IEDLG_FILENOTREAD        */ "Filen kunde inte läsas",
         /* IEDLG_FILENOTWRITTEN     */ "Filen kunde inte skrivas",
         /* IEDLG_PRINTFAILED        */ "Bilden kunde inte skrivas ut",
         /* IEDLG_NOPRINTER          */ "Ingen skrivare är tillgänglig",
         /* IEDLG_SHARPEN            */ "Skärpa",
         /* IEDLG_IMAGE              */ "Bild",
         /* IEDLG_ZOOMIN             */ "Zooma in",
         /* IEDLG_ZOOMOUT            */ "Zooma ut",
     }},
    {msPolish,
     {
         /* IEDLG_IMAGETOOTHINFORFFT */ "Obraz jest zbyt długi i wąski dla transformaty Fouriera",
         /* IEDLG_NOTAFILTERFILE     */ "Plik nie jest plikiem filtru",
         /* IEDLG_FILENOTREAD        */ "Nie można odczytać pliku",
         /* IEDLG_FILENOTWRITTEN     */ "Nie można zapisać pliku",
         /* IEDLG_PRINTFAILED        */ "Nie można wydrukować obrazu",
         /* IEDLG_NOPRINTER          */ "Brak dostępnej drukarki",
         /* IEDLG_SHARPEN            */ "Wyostrzanie",
         /* IEDLG_IMAGE              */ "Obraz",
         /* IEDLG_ZOOMIN             */ "Powiększ",
         /* IEDLG_ZOOMOUT            */ "Pomniejsz",
     }},
    {msJapanese,
     {
         /* IEDLG_IMAGETOOTHINFORFFT */ "画像が細長すぎるため、フーリエ変換を行えません",
         /* IEDLG_NOTAFILTERFILE     */ "このファイルはフィルターファイルではありません",
         /* IEDLG_FILENOTREAD        */ "ファイルを読み込めませんでした",
         /* IEDLG_FILENOTWRITTEN     */ "ファイルを書き込めませんでした",
         /* IEDLG_PRINTFAILED        */ "画像を印刷できませんでした",
         /* IEDLG_NOPRINTER          */ "使用できるプリンターがありません",
         /* IEDLG_SHARPEN            */ "シャープ",
         /* IEDLG_IMAGE              */ "画像",
         /* IEDLG_ZOOMIN             */ "拡大",
         /* IEDLG_ZOOMOUT            */ "縮小",
     }},
    {msCzech,
     {
         /* IEDLG_IMAGETOOTHINFORFFT */ "Obrázek je pro Fourierovu transformaci příliš dlouhý a úzký",
         /* IEDLG_NOTAFILTERFILE     */ "Soubor není souborem filtru",
         /* IEDLG_FILENOTREAD        */ "Soubor nelze přečíst",
         /* IEDLG_FILENOTWRITTEN     */ "Soubor nelze zapsat",
         /* IEDLG_PRINTFAILED        */ "Obrázek nelze vytisknout",
         /* IEDLG_NOPRINTER          */ "Není k dispozici žádná tiskárna",
         /* IEDLG_SHARPEN            */ "Zaostření",
         /* IEDLG_IMAGE              */ "Obrázek",
         /* IEDLG_ZOOMIN             */ "Přiblížit",
         /* IEDLG_ZOOMOUT            */ "Oddálit",
     }},
    {msFinnish,
     {
         /* IEDLG_IMAGETOOTHINFORFFT */ "Kuva on liian pitkä ja kapea Fourier-muunnokselle",
         /* IEDLG_NOTAFILTERFILE     */ "Tiedosto ei ole suodatintiedosto",
         /* IEDLG_FILENOTREAD        */ "Tiedostoa ei voitu lukea",
         /* IEDLG_FILENOTWRITTEN     */ "Tiedostoa ei voitu kirjoittaa",
         /* IEDLG_PRINTFAILED        */ "Kuvaa ei voitu tulostaa",
         /* IEDLG_NOPRINTER          */ "Tulostinta ei ole käytettävissä",
         /* IEDLG_SHARPEN            */ "Terävöinti",
         /* IEDLG_IMAGE              */ "Kuva",
         /* IEDLG_ZOOMIN             */ "Lähennä",
         /* IEDLG_ZOOMOUT            */ "Loitonna",
     }},
    {msFarsi,
     {
         /* IEDLG_IMAGETOOTHINFORFFT */ "تصویر برای تبدیل فوریه بیش از حد دراز و باریک است",
         /* IEDLG_NOTAFILTERFILE     */ "این پرونده، پرونده فیلتر نیست",
         /* IEDLG_FILENOTREAD        */ "پرونده خوانده نشد",
         /* IEDLG_FILENOTWRITTEN     */ "پرونده نوشته نشد",
         /* IEDLG_PRINTFAILED        */ "تصویر چاپ نشد",
         /* IEDLG_NOPRINTER          */ "هیچ چاپگری در دسترس نیست",
         /* IEDLG_SHARPEN            */ "تیز کردن",
         /* IEDLG_IMAGE              */ "تصویر",
         /* IEDLG_ZOOMIN             */ "بزرگ‌نمایی",
         /* IEDLG_ZOOMOUT            */ "کوچک‌نمایی",
     }},
    {msChinese,
     {
         /* IEDLG_IMAGETOOTHINFORFFT */ "图像过于细长，无法进行傅里叶变换",
         /* IEDLG_NOTAFILTERFILE     */ "该文件不是滤镜文件",
         /* IEDLG_FILENOTREAD        */ "无法读取文件",
         /* IEDLG_FILENOTWRITTEN     */ "无法写入文件",
         /* IEDLG_PRINTFAILED        */ "无法打印图像",
         /* IEDLG_NOPRINTER          */ "没有可用的打印机",
         /* IEDLG_SHARPEN            */ "锐化",
         /* IEDLG_IMAGE              */ "图像",
         /* IEDLG_ZOOMIN             */ "放大",
         /* IEDLG_ZOOMOUT            */ "缩小",
     }},
    {msChineseTraditional,
     {
         /* IEDLG_IMAGETOOTHINFORFFT */ "影像過於細長，無法進行傅立葉轉換",
         /* IEDLG_NOTAFILTERFILE     */ "此檔案不是濾鏡檔案",
         /* IEDLG_FILENOTREAD        */ "無法讀取檔案",
         /* IEDLG_FILENOTWRITTEN     */ "無法寫入檔案",
         /* IEDLG_PRINTFAILED        */ "無法列印影像",
         /* IEDLG_NOPRINTER          */ "沒有可用的印表機",
         /* IEDLG_SHARPEN            */ "銳利化",
         /* IEDLG_IMAGE              */ "影像",
         /* IEDLG_ZOOMIN             */ "放大",
         /* IEDLG_ZOOMOUT            */ "縮小",
     }},
};
// The value of msChineseTraditional doubles as the number of rows: msSystem is 0, msEnglish is 1
// and msChineseTraditional is 17, which gives 17 languages with texts of their own. A language
// added to the enum before msChineseTraditional moves that value to 18 and stops the build until
// kRows gets its row. Only the number of rows is compared, so a language entered twice in place of
// another would pass.
static_assert(std::size(kRows) == msChineseTraditional);

// Turns msSystem into the language of the user's locale and hands back any other value as it came,
// msUser and values out of range included. The range is therefore the caller's business. Message
// lookup and writing direction both go through here, so under msSystem the two follow the same
// locale rule.
TMsgLanguage Resolved(TMsgLanguage Language)
{
  // The locale name is asked for at each call with msSystem and nothing is kept here between
  // calls. By the rule in iewords.h, "zh_TW.UTF-8" leads to msChineseTraditional, while "C" or an
  // empty name leads to msEnglish.
  return Language == msSystem ? IELanguageOfLocale(IEUserLocaleName()) : Language;
}
} // namespace

// Checks both arguments, resolves msSystem, then searches kRows for the language and picks the
// text by the message's number. The result is a fresh string that belongs to the caller. Unlike
// iemsg it does not touch ieMessages, so calling it does not cause the built-in words to be
// stored.
std::string iedlgmsg(TIEDialogMessage Message, TMsgLanguage Language)
{
  // Texts is a std::array, whose operator[] checks nothing, so the range has to be settled here.
  // With ten messages the valid values are 0..9, and IEDLG_MESSAGE_COUNT itself is refused. The
  // enum rests on uint8_t, so no value can be negative and one comparison is enough: a -1 cast to
  // the type arrives as 255 and raises.
  if (Message >= IEDLG_MESSAGE_COUNT)
    throw EListError(
        FormatMsg("iedlgmsg: message %d is out of range 0..%d", int(Message), IEDLG_MESSAGE_COUNT - 1));
  // The limit is the 19 slots of the word table, not the 17 rows of kRows. That lets msSystem (0)
  // and msUser (18) through, which have no row here but do have a meaning: the first is resolved
  // below, the second ends in English. A value of 19 or more raises instead of silently giving
  // English.
  if (Language >= IEMSG_LANGUAGE_COUNT)
    throw EListError(
        FormatMsg("iedlgmsg: language %d is out of range 0..%d", int(Language), IEMSG_LANGUAGE_COUNT - 1));
  // Resolved once, ahead of the loop, so that the locale is looked up once per call and not once
  // per row.
  const TMsgLanguage l = Resolved(Language);
  // A search by key and not an index, which leaves the order of the rows free apart from the first
  // one. For msGerman the loop passes the English and Italian rows and returns from the third.
  // With 17 short rows and texts wanted only when a dialog shows something, a linear walk costs
  // nothing that matters.
  for (const TMessageRowOf& row : kRows)
    if (row.Language == l) return row.Texts[Message];
  // The fallback for a language without a row, which is how msUser gets its text. It relies on the
  // English row standing first in kRows: putting another language at index 0 would change the
  // fallback without any error.
  return kRows[0].Texts[Message];
}

// Gives the direction for the language a dialog will really use, so msSystem is resolved first:
// under a Persian locale that maps to msFarsi the answer is true. There is no range check, and a
// value outside the enum simply gives false.
bool IEWrittenRightToLeft(TMsgLanguage Language)
{
  // msFarsi is the one right-to-left language among the slots. Another such language has to be
  // added to this comparison as well as to the tables, or its dialogs would stay unmirrored.
  // msUser counts as left to right, whatever words the application puts in its row.
  return Resolved(Language) == msFarsi;
}

// Text is shown as it is given and is not translated here. A caller wanting one of the library's
// messages fetches it with iedlgmsg first, passing the same Language, so that text, button and
// direction agree.
void IEShowMessageIn(const std::string& Text, TMsgLanguage Language)
{
  // The button's word comes from the word table, so an application that replaced IEMSG_OK sees its
  // own word here, and this call can be the first use that stores the built-in words. For msUser
  // with an empty entry the button falls back to the English word. iemsg raises EListError for a
  // language out of range, and as arguments are evaluated before the call, no box appears then.
  ShowMessage(Text, iemsg(IEMSG_OK, Language), IEWrittenRightToLeft(Language));
}
