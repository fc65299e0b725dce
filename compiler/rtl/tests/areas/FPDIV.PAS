program FpDiv;
{ orvpc only: the peer computes LONGINT sums in 64 bits on its target, so
  its overflow check does not fire; and it reports a real division by
  zero with another number. With switch Q a LONGINT overflow is run-time
  error 215; a real division by zero is run-time error 200. }
var
  big, kind: LONGINT;
  r: REAL;
begin
  ReadLn(kind);
  big := 2147483647;
  WriteLn('start');
  if kind = 1 then
  begin
    r := 0.0;
    WriteLn(1.0 / r);
  end;
  {$Q+}
  big := big + 1;
  {$Q-}
  WriteLn(big);
end.
