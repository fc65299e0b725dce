// Linked with every object of the code generator and of the front end's and
// driver's cores, and with nothing of the parsers: it builds only while the
// code generator needs no parser.
int main() { return 0; }
