program MathFuncs;
{ The mathematical functions over a range of arguments, Round and Trunc,
  Random with a fixed seed (the generator of the peer's Turbo mode). }
var
  x: REAL;
  i: LONGINT;
begin
  for i := 0 to 8 do
  begin
    x := i * 0.5;
    WriteLn(x:4:1, Sin(x):10:6, Cos(x):10:6, ArcTan(x):10:6, Sqrt(x):10:6, Exp(x):12:5);
  end;
  for i := 1 to 5 do
    WriteLn(Ln(i * 10.0):0:6, ' ', Int(i * 1.7):0:1, ' ', Frac(i * 1.7):0:3);
  for i := -3 to 3 do
    Write(Round(i * 0.5), ' ', Trunc(i * 0.7), ' ');
  WriteLn;
  WriteLn(Round(1e9), ' ', Trunc(-2147483647.0));
  WriteLn(Abs(-7), ' ', Abs(-7.25):0:2, ' ', Sqr(-3), ' ', Sqr(0.5):0:3);
  WriteLn(Pi:0:10);
end.
