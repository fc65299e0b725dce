program DivZero;

{ A division by zero is run-time error 200 at the statement. }

var
  a, b: LONGINT;

begin
  a := 7;
  b := 0;
  WriteLn(a div b);
end.
