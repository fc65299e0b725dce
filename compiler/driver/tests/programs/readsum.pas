program readsum;
var s: string; n, total, count: LongInt; c: Char;
begin
  total := 0; count := 0;
  ReadLn(s);
  WriteLn('title: ', s);
  while not Eof do
  begin
    Read(n);
    total := total + n; Inc(count);
    if Eoln then ReadLn;
  end;
  WriteLn(count, ' numbers, sum ', total);
end.
