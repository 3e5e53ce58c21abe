// How the C run time of the Windows program hands it its command line.
//
// The MinGW-w64 start-up code asks the run time to split the command line and,
// when _dowildcard is not zero, to expand every argument that holds * or ? into
// the names of the files it matches. Vesk takes its arguments as typed: a *
// is a value name or a value, never a file pattern. This definition takes the
// place of the tool chain's own, so the choice does not depend on how the run
// time was configured.

/// Read by the start-up code before main: 0 keeps wildcards as typed.
extern "C" {
int _dowildcard = 0;
}
