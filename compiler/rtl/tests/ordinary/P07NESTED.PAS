program P07Nested;
{ Nested routines reaching the variables of their enclosing routines. }
var
  total: LONGINT;

procedure Outer(n: LONGINT);
var
  acc: LONGINT;

  procedure Add(k: LONGINT);
    procedure Deep;
    begin
      acc := acc + k;
      total := total + 1;
    end;
  begin
    Deep;
    if k > 1 then Add(k - 1);
  end;

  function Twice: LONGINT;
  begin
    Twice := acc * 2;
  end;

begin
  acc := 0;
  Add(n);
  WriteLn('acc ', acc, ' twice ', Twice);
end;

begin
  total := 0;
  Outer(4);
  Outer(10);
  WriteLn('calls ', total);
end.
