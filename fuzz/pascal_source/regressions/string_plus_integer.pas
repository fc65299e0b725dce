program P; begin Write('[' + 42); end.
