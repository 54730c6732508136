// tessera [VOB files...]: the main window, with the given VOB files as a drop.
#include "ui/tesseraapp.h"

int main(int argc, char** argv)
{
    CTesseraApp app(argc, argv);
    app.InitInstance();
    return 0;
}
