#include "app/form_run.h"

// Until the form runs are built, choosing a form comes straight back.
void RunForm(int) {}
