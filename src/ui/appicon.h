// The program's icon (icon resource 128): data/tessera.png, built in.
#pragma once

#include <QIcon>

QIcon AppIcon();
