// Loading the clock's pictures through a view's I/O component.
#pragma once

#include <memory>
#include <string>

class TIEView;
class TVavevOdIO;

// Loads a picture file into a view through an I/O component attached to it. Only local JPEG and BMP files are taken: a hand-edited
// setting must not make the clock fetch from the network or open a video. Raises with the
// file's name when it is missing or cannot be read.
void LoadPicture(TVavevOdIO* IO, TIEView* View, const std::string& Path);

// An I/O component attached to a view and owned by the caller (not by the view, whose own
// destruction would otherwise reach a half-destroyed view through it).
struct TViewIODeleter
{
  void operator()(TVavevOdIO* IO) const;
};
using TViewIO = std::unique_ptr<TVavevOdIO, TViewIODeleter>;
TViewIO NewViewIO(TIEView* View);
