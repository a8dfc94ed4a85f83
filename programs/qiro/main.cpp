#include "qiro_app.h"

wxIMPLEMENT_APP(tavrin::qiro::CQiroApp);
