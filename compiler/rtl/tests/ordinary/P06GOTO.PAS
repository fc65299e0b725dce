program P06Goto;
{ GOTO forwards and backwards, labels in a routine. }
label 10, 20, 99;
var
  i: LONGINT;

procedure Count;
label 1;
var
  k: LONGINT;
begin
  k := 0;
1:
  k := k + 1;
  Write(k, ' ');
  if k < 5 then goto 1;
  WriteLn;
end;

begin
  i := 0;
10:
  i := i + 1;
  if i < 3 then goto 10;
  WriteLn('i = ', i);
  goto 20;
  WriteLn('skipped');
20:
  Count;
  if i = 3 then goto 99;
  WriteLn('not here');
99:
  WriteLn('end');
end.
