// A camera's configuration (libgphoto2's widgets: text, range, toggle, radio and menu, date) as
// properties of its root item, in the private device property range of the standard. The n-th
// setting (depth first through the camera's sections, containers and buttons left out) is
// property CameraSettingBase + n; its name, label and choices (one per line) are read-only text
// properties CameraSettingNameBase + n, CameraSettingLabelBase + n and CameraSettingChoicesBase
// + n.
//
// Values and attributes: text is a string (no constraint); a range is an integer with a RANGE
// attribute (min, current, max, step) when its bounds and step are whole, else a double; a
// toggle is 0 or 1 with a FLAG attribute (current, 1); a radio or menu setting is the index of
// its choice with a LIST attribute (count, current, 0 .. count-1), written as an index or as
// the choice's text; a date is seconds since 1970. A read-only setting lacks WIA_PROP_WRITE.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gphoto2/gphoto2-widget.h>

#include "platform/system/acquire/wia.h"

constexpr uint32_t CameraSettingBase = 38914; // WIA_PRIVATE_DEVPROP
constexpr uint32_t CameraSettingNameBase = CameraSettingBase + 0x1000,
                   CameraSettingLabelBase = CameraSettingBase + 0x2000,
                   CameraSettingChoicesBase = CameraSettingBase + 0x3000;
constexpr size_t CameraSettingMax = 0x1000;

struct TCameraSetting
{
  enum TKind : uint8_t
  {
    csText,
    csRange,
    csToggle,
    csChoice,
    csDate
  };
  std::string Name, Label;
  TKind Kind = csText;
  bool ReadOnly = false;
  std::string Text;                  // text; a choice's current text
  double Number = 0;                 // range, toggle, date
  double Min = 0, Max = 0, Step = 0; // range
  std::vector<std::string> Choices;  // radio, menu
};

// The property Id of the settings; false when Id is none of them.
bool IECameraSettingRead(const std::vector<TCameraSetting>& Settings, uint32_t Id, TAcqValue& Value);
bool IECameraSettingAttributes(const std::vector<TCameraSetting>& Settings, uint32_t Id, uint32_t& Flags,
                               TAcqValue& Values);
// Checks Value for the setting of property Id and stores it there: the index of the setting
// changed, or -1 when Id is no writable setting or the value does not fit it (nothing changed).
int IECameraSettingWrite(std::vector<TCameraSetting>& Settings, uint32_t Id, const TAcqValue& Value);

// The settings of one of libgphoto2's configuration windows, with the widget each came from
// (false without libgphoto2); and a setting's value put back into its widget.
bool IECameraSettingsOf(CameraWidget* Window, std::vector<TCameraSetting>& Settings,
                        std::vector<CameraWidget*>& Widgets);
bool IECameraSettingToWidget(const TCameraSetting& S, CameraWidget* Widget);
