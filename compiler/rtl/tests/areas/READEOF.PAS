program ReadEof;
{ Numbers read until the end of the input: blanks and line ends after the
  last number read as 0, without an error, as the peer reads them. }
var
  n, sum, k: LONGINT;
  r, rs: REAL;
begin
  sum := 0;
  k := 0;
  ReadLn(r, rs);
  WriteLn((r + rs):0:2);
  while not Eof do
  begin
    Read(n);
    sum := sum + n;
    k := k + 1;
  end;
  WriteLn(sum, ' ', k);
end.
