program RealArith;
{ Real arithmetic on variables gives the peer's DOUBLE results to the last
  digit; negative zero and small negative values keep their sign in the
  fixed form. (Constants are another matter: the peer keeps real constants
  in a wider type, this dialect in DOUBLE, so they are assigned first.) }
var
  x, y, z: REAL;
  i: LONGINT;
begin
  x := 13.7;
  y := 1.0;
  for i := 1 to 8 do
  begin
    y := y * x;
    WriteLn(y, ' ', y:0:6);
  end;
  x := 7.3;
  y := 1.0;
  for i := 1 to 8 do
  begin
    y := y / x;
    WriteLn(y:0:12, ' ', y);
  end;
  x := 0.1;
  y := 0.2;
  z := x + y;
  WriteLn(z, ' ', z = 0.3, ' ', z * y - x);
  x := -0.001;
  WriteLn(x:0:2, ' ', x:8:1);
  x := 0.0;
  x := -x;
  WriteLn(x:0:1);
end.
