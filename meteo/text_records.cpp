/*
 * Gathers bytes until a line feed; an empty line still returns true, unlike end-of-file.
 */
#include "meteo/text_records.h"

bool ReadTextLine(std::FILE* file, std::string& line) {
    line.clear();
    int c = 0;
    bool any = false;
    while ((c = std::getc(file)) != EOF) {
        any = true;
        if (c == '\n') return true;
        line.push_back(static_cast<char>(c));
    }
    return any;
}
