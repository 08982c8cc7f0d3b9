#pragma once

#include <string>

// The picture files a cover may be, by extension and MIME type: one table for the file routes, the
// card's covers and the now-playing files.

// The MIME type of a picture's extension (".jpg", any case), or null when it names no picture.
const char *pictureTypeOfExtension(const std::string &extension);
// The extension a picture of this MIME type is saved under: ".jpg" for a type not in the table.
std::string extensionOfPictureType(const std::string &mimeType);
