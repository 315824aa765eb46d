#include "app/tolviapp.h"

int main(int argc, char **argv)
{
    return tolvi_app_main(argc, argv);
}
