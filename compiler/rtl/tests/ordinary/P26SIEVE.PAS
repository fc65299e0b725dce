program P26Sieve;
{ The sieve of Eratosthenes, prime counting and twin primes. }
const
  Max = 10000;
var
  composite: array [2..Max] of BOOLEAN;
  i, j, count, twins, last: LONGINT;
begin
  for i := 2 to Max do composite[i] := False;
  i := 2;
  while i * i <= Max do
  begin
    if not composite[i] then
    begin
      j := i * i;
      while j <= Max do
      begin
        composite[j] := True;
        j := j + i;
      end;
    end;
    i := i + 1;
  end;
  count := 0; twins := 0; last := 0;
  for i := 2 to Max do
    if not composite[i] then
    begin
      count := count + 1;
      if i - last = 2 then twins := twins + 1;
      last := i;
      if i < 60 then Write(i, ' ');
    end;
  WriteLn;
  WriteLn('primes ', count, ' twins ', twins, ' largest ', last);
end.
