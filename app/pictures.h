// Loading the clock's pictures through a view's own I/O component.
#pragma once

#include <string>

class TVavevOdView;

// Loads a picture file into a view through the view's I/O component. Only local JPEG and BMP
// files are taken: a hand-edited setting must not make the clock fetch from the network or
// open a video. Raises with the file's name when it is missing or cannot be read.
void LoadPicture(TVavevOdView* View, const std::string& Path);
