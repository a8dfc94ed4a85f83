#include "quorvel_app.h"

wxIMPLEMENT_APP(quorvel::CQuorvelApp);
