program litplus;
begin Write('[' + 42); end.
