// The video compression dialog: the user picks one of the AVI compressors the writer knows.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

// Compressors: (FourCC, encoder name) pairs, shown in that order. True with FourCC set to the
// chosen one when the user confirmed.
bool IEShowAVICompressorDialog(const std::vector<std::pair<std::string, std::string>>& Compressors,
                               std::string& FourCC);

// Answers in place of the user (tests); nullptr brings the real dialog back.
extern std::function<bool(const std::vector<std::pair<std::string, std::string>>& Compressors,
                          std::string& FourCC)>
    AVICompressorDialogHook;
