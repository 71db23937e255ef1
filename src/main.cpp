#include "shell/app.h"

int main(int argc, char** argv) { return quillbox::runQuillbox(argc, argv); }
