unit deepw;
interface
procedure B;
implementation
procedure B; begin end;
end.
