program wide;
var
  a, b, c: Int64;
  i: Integer;
  r, s: Double;
  e: Extended;
  q: Cardinal;
function Fact(n: Integer): Int64;
begin if n <= 1 then Fact := 1 else Fact := n * Fact(n - 1) end;
begin
  a := 1;
  for i := 1 to 39 do a := a * 3;
  WriteLn(a);
  b := a div 7; c := a mod 7;
  WriteLn(b, ' ', c, ' ', b * 7 + c = a);
  WriteLn(Fact(20));
  a := -5000000000; WriteLn(a, ' ', -a, ' ', a < 0);
  q := 4000000000; WriteLn(q, ' ', q div 3);
  r := 1.0;
  for i := 1 to 10 do r := r / 3 + 1;
  WriteLn(r:12:8);
  s := Sqrt(2.0); WriteLn(s:10:6, ' ', Sqr(s):6:3);
  e := 1e20; WriteLn(e:0:0);
  WriteLn(Round(2.5), ' ', Round(3.5), ' ', Trunc(-2.7), ' ', Frac(2.75):4:2, ' ', Int(2.75):4:1);
  WriteLn(Abs(-3.25):5:2, ' ', Exp(0.0):3:1, ' ', Ln(1.0):3:1);
end.
