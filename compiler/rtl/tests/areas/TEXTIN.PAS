program TextIn;
{ Text input from standard input: integers, reals, characters, strings
  on one line and across lines, Eoln, Eof, SeekEof, ReadLn skipping. }
var
  a, b, c: LONGINT;
  r: REAL;
  ch: CHAR;
  s: STRING;
  t: STRING[4];
  sum: LONGINT;
begin
  Read(a, b);
  ReadLn(c);
  WriteLn(a + b + c);
  ReadLn(r);
  WriteLn(r:0:3);
  Read(ch);
  Write('[', ch, ']');
  Read(ch);
  WriteLn('[', ch, ']');
  ReadLn;
  ReadLn(s);
  WriteLn('<', s, '>', Length(s));
  ReadLn(t);
  WriteLn('<', t, '>');
  Read(a);
  WriteLn(a, ' ', Eoln(Input));
  ReadLn;
  sum := 0;
  while not SeekEof(Input) do
  begin
    Read(a);
    sum := sum + a;
  end;
  WriteLn('sum ', sum, ' ', Eof(Input));
end.
