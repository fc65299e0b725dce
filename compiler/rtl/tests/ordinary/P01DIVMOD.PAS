program P01DivMod;
{ Integer types, DIV and MOD with signs, comparisons. }
var
  a, b: LONGINT;
  s: SHORTINT;
  w: WORD;
  by: BYTE;
  sm: SMALLINT;
  i: LONGINT;
begin
  for i := -3 to 3 do
    if i <> 0 then
      WriteLn(17 div i, ' ', 17 mod i, ' ', -17 div i, ' ', -17 mod i);
  a := 1000000; b := 7;
  WriteLn(a div b, ' ', a mod b, ' ', a * b);
  s := -100; by := 200; w := 60000; sm := -30000;
  WriteLn(s, ' ', by, ' ', w, ' ', sm);
  a := s + by; WriteLn(a);
  a := w + sm; WriteLn(a);
  WriteLn(by > s, ' ', w < sm, ' ', a = 30000);
  by := 255; by := by + 1; WriteLn(by);
  WriteLn(MAXLONGINT, ' ', -MAXLONGINT - 1);
  WriteLn(Abs(-5), ' ', Sqr(12), ' ', Odd(7), ' ', Odd(-4));
  WriteLn(Succ(10), ' ', Pred(10), ' ', Ord('A'), ' ', Chr(66));
end.
