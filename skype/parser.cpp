#include "skype/parser.h"

void SkypeParse(const char* /*text*/) {}
