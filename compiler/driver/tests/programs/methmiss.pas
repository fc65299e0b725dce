program methmiss;
type
  T = object
    x: Integer;
    procedure M;
  end;
begin
end.
