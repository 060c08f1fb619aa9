// Holds the precompiled headers that every test program reuses: an executable, so that they are
// built with the executables' code model (-fPIE), which the library's (-fPIC) is not.
int main() {
    return 0;
}
