program Order;

{ Units are initialised before the main block, the used unit first, and
  finalised after it in the reverse order. }

uses OrderA;

begin
  WriteLn('main');
end.
