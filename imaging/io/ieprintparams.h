// Printing of the I/O component's working image: where it goes on the page and how large, and
// the print-preview settings the print dialogs edit and keep (58 bytes: four margins, the
// position, the size mode, width, height and gamma; doubles little-endian, no header).
#pragma once

#include <cstdint>
#include <string>

#include "platform/rtl/classes.h"

class TStream;

enum TIEVerticalPos : uint8_t
{
  ievpTOP,
  ievpCENTER,
  ievpBOTTOM
};
enum TIEHorizontalPos : uint8_t
{
  iehpLEFT,
  iehpCENTER,
  iehpRIGHT
};
enum TIESize : uint8_t
{
  iesNORMAL,
  iesFITTOPAGE,
  iesFITTOPAGESTRETCH,
  iesSPECIFIEDSIZE
};
enum TIEDialogType : uint8_t
{
  iedtDialog,
  iedtMaxi
};
enum TIOPrintPreviewPosition : uint8_t
{
  ppTopLeft,
  ppTop,
  ppTopRight,
  ppLeft,
  ppCenter,
  ppRight,
  ppBottomLeft,
  ppBottom,
  ppBottomRight
};
enum TIOPrintPreviewSize : uint8_t
{
  psNormal,
  psFitToPage,
  psStretchToPage,
  psSpecifiedSize
};

class TIOPrintPreviewParams : public TObject
{
public:
  double MarginTop = 1;
  double MarginLeft = 1;
  double MarginRight = 1;
  double MarginBottom = 1;
  TIOPrintPreviewPosition Position = ppCenter;
  TIOPrintPreviewSize Size = psFitToPage;
  double Width = -1;
  double Height = -1;
  double Gamma = 1;

  void SaveToStream(TStream* Stream) const;
  // Raises EReadError for a stream shorter than the 58 bytes (the fields keep their values).
  void LoadFromStream(TStream* Stream);
  // The file is replaced only once all of it was written.
  void SaveToFile(const std::string& FileName) const;
  void LoadFromFile(const std::string& FileName);
  // Keys MARGINTOP, MARGINLEFT, MARGINRIGHT, MARGINBOTTOM, POSITION, SIZE, WIDTH, HEIGHT, GAMMA
  // in any case; an unknown key reads as "" and is ignored when written. An enumeration value
  // out of its range is ignored too.
  std::string GetProperty(const std::string& Key) const;
  void SetProperty(const std::string& Key, const std::string& Value);
};
