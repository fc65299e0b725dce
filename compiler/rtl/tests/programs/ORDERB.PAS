unit OrderB;

{ A unit with an initialisation part and a finalisation part. }

interface

implementation

begin
  WriteLn('B init');
end
POSTLUDE
begin
  WriteLn('B done');
end.
