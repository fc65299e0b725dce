program Range;

{ With range checks on, an index out of range is run-time error 201. }

{$R+}
var
  a: array [1..4] of LONGINT;
  i: LONGINT;

begin
  for i := 1 to 5 do
    a[i] := i;
end.
