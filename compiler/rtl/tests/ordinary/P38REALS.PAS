program P38Reals;
{ Real arithmetic: Newton's square root, series for pi and e, the
  standard functions, scientific and fixed forms. }
var
  x, y, s, t: REAL;
  i: LONGINT;
begin
  x := 2.0;
  y := 1.0;
  for i := 1 to 6 do
    y := (y + x / y) / 2;
  WriteLn(y:0:10, ' ', Sqrt(2.0):0:10);
  s := 0;
  for i := 0 to 9999 do
    if Odd(i) then s := s - 4 / (2 * i + 1) else s := s + 4 / (2 * i + 1);
  WriteLn(s:0:6, ' ', Pi:0:6);
  s := 1; t := 1;
  for i := 1 to 15 do
  begin
    t := t / i;
    s := s + t;
  end;
  WriteLn(s:0:12, ' ', Exp(1.0):0:12);
  WriteLn(Sin(Pi / 6):0:6, ' ', Cos(Pi / 3):0:6, ' ', ArcTan(1.0) * 4:0:6);
  WriteLn(Ln(Exp(2.5)):0:6, ' ', Trunc(7.9), ' ', Round(7.5), ' ', Round(-7.5), ' ', Trunc(-7.9));
  WriteLn(Int(3.75):0:2, ' ', Frac(3.75):0:2, ' ', Abs(-2.5):0:1, ' ', Sqr(1.5):0:2);
  x := 1234.5678;
  WriteLn(x);
  WriteLn(x:12);
  WriteLn(-x:15);
  WriteLn(x / 1e10);
  x := 0.1;
  WriteLn(x + 0.2 = 0.3, ' ', Abs(x + 0.2 - 0.3) < 1e-12);
end.
